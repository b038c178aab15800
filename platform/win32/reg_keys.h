// What the registry calls share: the key a handle names, and a subkey's path below it.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/desktop.h"
#include "platform/win32/reg_api.h"

namespace win32 {

// The path of the key behind `key` ("HKEY_LOCAL_MACHINE" for the predefined key) in `path`:
// ERROR_SUCCESS, ERROR_INVALID_HANDLE or ERROR_KEY_DELETED.
LONG key_path(DesktopProgram& program, HKEY key, std::string& path);

// `path` joined with a subkey of one or more names ("Enum\USB"); empty when the subkey is not a
// valid key path (an empty name, a leading backslash).
std::string subkey_path(const std::string& path, std::string_view subkey);

}  // namespace win32
