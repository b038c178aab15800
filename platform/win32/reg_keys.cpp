// Opening, creating, closing and deleting keys.
#include "platform/win32/reg_keys.h"

#include <array>
#include <utility>

#include "platform/registry/key_path.h"

namespace win32 {
namespace {

// Built once. Each handle in the list is the same value as the HKEY constant in reg_api.h, paired
// with the root name that starts every path.
const std::array<std::pair<HKEY, const char*>, 5>& predefined_keys() {
  static const std::array<std::pair<HKEY, const char*>, 5> keys{{{HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"},
                                                                  {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
                                                                  {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},
                                                                  {HKEY_USERS, "HKEY_USERS"},
                                                                  {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG"}}};
  return keys;
}

bool is_predefined(HKEY key) {
  for (const auto& [handle, name] : predefined_keys()) {
    if (handle == key) return true;
  }
  return false;
}

// Opens `subkey` below `key` for the running program, creating it first when asked.
LONG open_key(HKEY key, LPCSTR subkey, PHKEY result, bool create) {
  // The result is set to null before anything else, so every failure after this leaves it null.
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  DesktopProgram& program = current_program();
  std::string path;
  if (const LONG error = key_path(program, key, path); error != ERROR_SUCCESS) return error;
  // A null or empty subkey keeps the path of `key` itself, so the call opens a second handle on
  // the same key.
  if (subkey != nullptr && *subkey != '\0') path = subkey_path(path, subkey);
  // An empty path means subkey_path rejected the name. Creating then gives ERROR_INVALID_PARAMETER
  // and opening gives ERROR_FILE_NOT_FOUND.
  if (path.empty()) return create ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND;
  registry::Registry& reg = program.desktop().registry;
  if (!reg.key_exists(path)) {
    if (!create) return ERROR_FILE_NOT_FOUND;
    if (!reg.create_key(path)) return ERROR_INVALID_PARAMETER;
  }
  *result = program.keys().open(path);
  return ERROR_SUCCESS;
}

}  // namespace

LONG key_path(DesktopProgram& program, HKEY key, std::string& path) {
  for (const auto& [handle, name] : predefined_keys()) {
    if (handle == key) {
      path = name;
      return ERROR_SUCCESS;
    }
  }
  const OpenKey* open = program.keys().find(key);
  if (open == nullptr) return ERROR_INVALID_HANDLE;
  // A handle is stale when it is flagged deleted or when its key is gone from the registry.
  if (open->deleted || !program.desktop().registry.key_exists(open->path)) return ERROR_KEY_DELETED;
  path = open->path;
  return ERROR_SUCCESS;
}

// Trailing backslashes are dropped, so "HKEY_CURRENT_USER" joined with "Software\\" gives
// "HKEY_CURRENT_USER\\Software". The result is empty when parse_key_path refuses the joined path.
std::string subkey_path(const std::string& path, std::string_view subkey) {
  std::string joined = path + "\\" + std::string(subkey);
  while (joined.ends_with('\\')) joined.pop_back();
  return registry::parse_key_path(joined) ? joined : std::string();
}

}  // namespace win32

using win32::current_program;

LONG RegOpenKeyA(HKEY key, LPCSTR subkey, PHKEY result) { return win32::open_key(key, subkey, result, false); }

LONG RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD, REGSAM, PHKEY result) {
  return win32::open_key(key, subkey, result, false);
}

LONG RegCreateKeyA(HKEY key, LPCSTR subkey, PHKEY result) { return win32::open_key(key, subkey, result, true); }

LONG RegCloseKey(HKEY key) {
  // Predefined keys are never held in the program's table, so closing one always succeeds.
  if (win32::is_predefined(key)) return ERROR_SUCCESS;
  return current_program().keys().close(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subkey) {
  if (subkey == nullptr || *subkey == '\0') return ERROR_INVALID_PARAMETER;
  win32::DesktopProgram& program = current_program();
  std::string path;
  if (const LONG error = win32::key_path(program, key, path); error != ERROR_SUCCESS) return error;
  path = win32::subkey_path(path, subkey);
  // Protection is checked before anything is deleted, so a protected key stays whole.
  if (!path.empty() && program.desktop().is_protected(path)) return ERROR_ACCESS_DENIED;
  if (path.empty() || !program.desktop().registry.delete_key(path)) return ERROR_FILE_NOT_FOUND;
  // After this, the program's handles on the path fail in key_path with ERROR_KEY_DELETED, because
  // their key no longer exists.
  program.keys().deleted(path);
  return ERROR_SUCCESS;
}
