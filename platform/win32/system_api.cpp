/*
 * Answers a program's questions about the system folders, expands %NAME% references from the
 * desktop's environment, and names or creates temporary files on the desktop's drives. The folder
 * calls share copy_folder's buffer convention, and ExpandEnvironmentStringsA counts the zero in
 * its result. GetTempFileNameA draws numbers from desktop.temp_files_named, a counter kept by the
 * Desktop rather than by the program, so successive calls move on to fresh numbers.
 */
#include "platform/win32/system_api.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/desktop.h"

namespace {

UINT copy_folder(const std::string& folder, LPSTR buffer, UINT size) {
  const auto length = static_cast<UINT>(folder.size());
  // "C:\WINDOWS" has length 10: size 11 copies it and returns 10, while size 10 or a null buffer
  // copies nothing and returns 11.
  if (buffer == nullptr || size < length + 1) return length + 1;
  std::memcpy(buffer, folder.c_str(), length + 1);
  return length;
}

std::string expand(const win32::Desktop& desktop, const std::string& source) {
  std::string out;
  std::size_t i = 0;
  while (i < source.size()) {
    const std::size_t open = source.find('%', i);
    // A '%' with no partner ends the search, and the rest of the source is copied as written.
    const std::size_t close = open == std::string::npos ? std::string::npos : source.find('%', open + 1);
    if (close == std::string::npos) {
      out += source.substr(i);
      break;
    }
    out += source.substr(i, open - i);
    const auto value = desktop.environment_variable(source.substr(open + 1, close - open - 1));
    if (value) {
      out += *value;
      i = close + 1;
    } else {
      // Not a variable: the first '%' stays, and the second may open a name of its own.
      out += '%';
      // In "5% of %TEMP%" the first pair encloses " of ", which is no variable. The first '%' is
      // kept and scanning resumes at the second one, which then pairs with the '%' before TEMP.
      i = open + 1;
    }
  }
  return out;
}

}  // namespace

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) { return copy_folder(win32::kWindowsDirectory, buffer, size); }

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) { return copy_folder(win32::kSystemDirectory, buffer, size); }

DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size) {
  if (source == nullptr) return 0;
  const std::string expanded = expand(win32::current_program().desktop(), source);
  // Unlike copy_folder's success result, this count always includes the zero.
  const auto needed = static_cast<DWORD>(expanded.size() + 1);
  if (destination != nullptr && needed <= size) std::memcpy(destination, expanded.c_str(), needed);
  return needed;
}

DWORD GetTempPathA(DWORD size, LPSTR buffer) {
  // The backslash is added before counting, so the result includes it.
  return copy_folder(std::string(win32::kTempDirectory) + "\\", buffer, size);
}

UINT GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR name) {
  if (path == nullptr || name == nullptr) return 0;
  win32::DesktopProgram& program = win32::current_program();
  win32::Desktop& desktop = program.desktop();
  const auto folder = program.full_path(path);
  if (!folder || !desktop.drives.folder_exists(*folder)) return 0;
  const std::string letters = std::string(prefix == nullptr ? "" : prefix).substr(0, 3);
  const bool make = unique == 0;
  for (unsigned tries = 0; tries < 0x10000; ++tries) {
    // The counter is advanced before use and cut to 16 bits. When it wraps to 0, that number is
    // skipped on the next line.
    const UINT number = make ? (++desktop.temp_files_named & 0xFFFF) : (unique & 0xFFFF);
    if (number == 0) continue;
    char file[16];
    // The number is written as unpadded upper-case hexadecimal: 0x1A gives "1A.TMP", so the name
    // becomes folder, up to three prefix letters, then "1A.TMP".
    std::snprintf(file, sizeof file, "%X.TMP", number);
    const std::string full = (folder->ends_with('\\') ? *folder : *folder + "\\") + letters + file;
    // The full path with its zero must fit in MAX_PATH (260).
    if (full.size() + 1 > MAX_PATH) return 0;
    // A number whose file exists is passed over. 0x10000 tries are enough to reach every 16-bit
    // number once.
    if (make && desktop.drives.file_exists(full)) continue;
    // The empty file is written so that the name stays taken for later calls.
    if (make && !desktop.drives.write(full, "")) return 0;
    std::memcpy(name, full.c_str(), full.size() + 1);
    return number;
  }
  return 0;
}
