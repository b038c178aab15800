/*
 * Wraps the ANSI registry calls: enumeration by index, value writing with a byte layout chosen by
 * type, and path helpers under HKEY_LOCAL_MACHINE that open a key, do one operation and close it.
 * Because SubkeyAt and ValueAt reopen the key on each call, callers walk a key by passing index 0,
 * 1, 2 and so on until they get false.
 */
#include "uninstall/registry_routines.h"

#include <cstdlib>

namespace uninstall {

bool GetSubkeyByIndex(HKEY hKey, DWORD index, std::string& name) {
  char buffer[256] = {};
  // A subkey name too long for the 256-byte buffer makes the call fail, and the key is reported as
  // absent.
  if (RegEnumKeyA(hKey, index, buffer, sizeof buffer) != static_cast<LONG>(ERROR_SUCCESS)) return false;
  name = buffer;
  return true;
}

bool GetValueByIndex(HKEY hKey, DWORD index, std::string& name, std::vector<BYTE>& data, DWORD& type) {
  char empty[1] = {};
  DWORD name_size = 0;
  DWORD data_size = 0;
  // A first call with no room for the name learns the data's size.
  if (RegEnumValueA(hKey, index, empty, &name_size, nullptr, &type, nullptr, &data_size) !=
      static_cast<LONG>(ERROR_MORE_DATA)) {
    return false;
  }
  // Sized from the first call. A value with no data leaves the vector empty, so a null data
  // pointer is passed below.
  data.assign(data_size, 0);
  char buffer[256] = {};
  // name_size goes in as the buffer's capacity and comes back as the name's length without its
  // terminating zero, which is what the assign below copies.
  name_size = sizeof buffer;
  if (RegEnumValueA(hKey, index, buffer, &name_size, nullptr, &type, data.empty() ? nullptr : data.data(),
                    &data_size) != static_cast<LONG>(ERROR_SUCCESS)) {
    return false;
  }
  // Shrinks or grows to the byte count the second call actually wrote.
  data.resize(data_size);
  name.assign(buffer, name_size);
  return true;
}

std::string ByteArrayToString(const std::vector<BYTE>& data) { return std::string(data.begin(), data.end()); }

bool SetValue(HKEY hKey, const std::string& name, DWORD type, const std::string& value, DWORD length) {
  std::string bytes;
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_MULTI_SZ:
      bytes = value;
      bytes += '\0';
      break;
    case REG_BINARY:
      // If length exceeds value's size, substr stops at the end of value, so fewer bytes are
      // written.
      bytes = value.substr(0, length);
      break;
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN: {
      // Decimal only; text that is no number gives 0.
      const auto number = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
      // The low byte goes first for both types: "258" gives the bytes 02 01 00 00.
      for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((number >> shift) & 0xFF);
      break;
    }
    default:  // REG_LINK and types the registry does not know: nothing to write
      return true;
  }
  return RegSetValueExA(hKey, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                        static_cast<DWORD>(bytes.size())) == static_cast<LONG>(ERROR_SUCCESS);
}

HKEY OpenMachineKey(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &key) != static_cast<LONG>(ERROR_SUCCESS)) return nullptr;
  return key;
}

bool SubkeyAt(const std::string& path, DWORD index, std::string& name) {
  HKEY key = OpenMachineKey(path);
  if (key == nullptr) return false;
  const bool found = GetSubkeyByIndex(key, index, name);
  // The handle is closed before returning, so no key stays open between calls.
  RegCloseKey(key);
  return found;
}

bool ValueAt(const std::string& path, DWORD index, std::string& name, std::vector<BYTE>& data, DWORD& type) {
  HKEY key = OpenMachineKey(path);
  if (key == nullptr) return false;
  const bool found = GetValueByIndex(key, index, name, data, type);
  RegCloseKey(key);
  return found;
}

bool DeleteSubkey(const std::string& path, const std::string& name) {
  HKEY key = OpenMachineKey(path);
  if (key == nullptr) return false;
  const bool deleted = RegDeleteKeyA(key, name.c_str()) == static_cast<LONG>(ERROR_SUCCESS);
  RegCloseKey(key);
  return deleted;
}

}  // namespace uninstall
