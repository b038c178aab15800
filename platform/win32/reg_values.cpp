// Enumerating subkeys and values, reading and writing values.
#include <algorithm>
#include <cstring>

#include "platform/win32/reg_keys.h"

namespace {

// Copies the value's type and data out as RegQueryValueExA and RegEnumValueA do.
LONG copy_value(const registry::Value& value, LPDWORD type, LPBYTE data, LPDWORD data_size) {
  // The type is written before any size check, so a caller learns it even when the data does not
  // fit.
  if (type != nullptr) *type = static_cast<DWORD>(value.type);
  // With no size to go on, only a query without a data buffer can succeed, for example one that
  // asks for the type alone.
  if (data_size == nullptr) return data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
  const auto size = static_cast<DWORD>(value.data.size());
  if (data != nullptr) {
    // A buffer that is too small gets nothing, and the needed size is reported: a 10-byte value
    // with *data_size 8 sets *data_size to 10 and returns ERROR_MORE_DATA.
    if (*data_size < size) {
      *data_size = size;
      return ERROR_MORE_DATA;
    }
    std::copy(value.data.begin(), value.data.end(), data);
  }
  *data_size = size;
  return ERROR_SUCCESS;
}

}  // namespace

// Subkeys are addressed by position in the list registry.subkeys gives. A key with no list reads
// as empty, so index 0 already returns ERROR_NO_MORE_ITEMS.
LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD name_size) {
  win32::DesktopProgram& program = win32::current_program();
  std::string path;
  if (const LONG error = win32::key_path(program, key, path); error != ERROR_SUCCESS) return error;
  if (name == nullptr) return ERROR_INVALID_PARAMETER;
  const auto subkeys = program.desktop().registry.subkeys(path).value_or(std::vector<std::string>{});
  if (index >= subkeys.size()) return ERROR_NO_MORE_ITEMS;
  const std::string& found = subkeys[index];
  // name_size must hold the zero too: "USB" needs 4. When it is too small, the needed size is not
  // reported back.
  if (found.size() + 1 > name_size) return ERROR_MORE_DATA;
  std::memcpy(name, found.c_str(), found.size() + 1);
  return ERROR_SUCCESS;
}

// The unnamed reserved pointer is never read. *name_size goes in as the buffer's capacity with the
// zero and comes out as the name's length without it.
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD, LPDWORD type, LPBYTE data,
                   LPDWORD data_size) {
  win32::DesktopProgram& program = win32::current_program();
  std::string path;
  if (const LONG error = win32::key_path(program, key, path); error != ERROR_SUCCESS) return error;
  if (name_size == nullptr) return ERROR_INVALID_PARAMETER;
  const registry::Registry& reg = program.desktop().registry;
  const auto names = reg.value_names(path).value_or(std::vector<std::string>{});
  if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
  const std::string& found = names[index];
  // A name that is listed but cannot be read gives a default Value, so the type and size below
  // still have something to report.
  const registry::Value value = reg.get(path, found).value_or(registry::Value{});
  if (name == nullptr || found.size() + 1 > *name_size) {
    // The name does not fit: the caller still learns the type and the data's size.
    if (type != nullptr) *type = static_cast<DWORD>(value.type);
    if (data_size != nullptr) *data_size = static_cast<DWORD>(value.data.size());
    return ERROR_MORE_DATA;
  }
  std::memcpy(name, found.c_str(), found.size() + 1);
  *name_size = static_cast<DWORD>(found.size());
  // The name is already copied when this runs, so ERROR_MORE_DATA here means only the data did not
  // fit.
  return copy_value(value, type, data, data_size);
}

// A null name reads the value stored under the empty name.
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD data_size) {
  win32::DesktopProgram& program = win32::current_program();
  std::string path;
  if (const LONG error = win32::key_path(program, key, path); error != ERROR_SUCCESS) return error;
  const auto value = program.desktop().registry.get(path, name == nullptr ? "" : name);
  if (!value) return ERROR_FILE_NOT_FOUND;
  return copy_value(*value, type, data, data_size);
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  win32::DesktopProgram& program = win32::current_program();
  std::string path;
  if (const LONG error = win32::key_path(program, key, path); error != ERROR_SUCCESS) return error;
  // Null data is accepted only with size 0, which stores an empty value.
  if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
  registry::Value value;
  value.type = static_cast<registry::Type>(type);
  if (size != 0) value.data.assign(data, data + size);
  // String types keep their text up to the first zero and then get exactly one zero. "ab\0cd" with
  // size 5 is stored as 3 bytes "ab\0", and "ab" with size 2 becomes "ab\0".
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    const auto zero = std::find(value.data.begin(), value.data.end(), std::uint8_t{0});
    value.data.erase(zero, value.data.end());
    value.data.push_back(0);
  }
  // Any refusal by the registry's set is reported as ERROR_INVALID_PARAMETER.
  if (!program.desktop().registry.set(path, name == nullptr ? "" : name, std::move(value))) {
    return ERROR_INVALID_PARAMETER;
  }
  return ERROR_SUCCESS;
}
