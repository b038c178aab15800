// The registry routines both forms share, over the registry calls.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/reg_api.h"

namespace uninstall {

// Subkey `index` of the open key: false on any error.
bool GetSubkeyByIndex(HKEY hKey, DWORD index, std::string& name);
// Value `index` of the open key, with its data and type: false on any error.
bool GetValueByIndex(HKEY hKey, DWORD index, std::string& name, std::vector<BYTE>& data, DWORD& type);
// The bytes as text in the ANSI code page (a terminating zero included stays in the text).
std::string ByteArrayToString(const std::vector<BYTE>& data);
// Writes a value: string types with their zero, REG_BINARY `length` bytes of `value`, REG_DWORD
// and REG_DWORD_BIG_ENDIAN the decimal number `value` as four bytes.  REG_LINK and unknown types
// write nothing and give true.
bool SetValue(HKEY hKey, const std::string& name, DWORD type, const std::string& value, DWORD length);

// The key below HKEY_LOCAL_MACHINE, or null.  Every key the forms open is closed by them again.
HKEY OpenMachineKey(const std::string& path);

// Subkey or value `index` of HKEY_LOCAL_MACHINE\`path`, the key opened for the call and closed
// again: false when the key or the entry is not there.
bool SubkeyAt(const std::string& path, DWORD index, std::string& name);
bool ValueAt(const std::string& path, DWORD index, std::string& name, std::vector<BYTE>& data, DWORD& type);
// Deletes HKEY_LOCAL_MACHINE\`path`\`name` with everything below it.
bool DeleteSubkey(const std::string& path, const std::string& name);

}  // namespace uninstall
