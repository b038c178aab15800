/*
 * Maps DOS paths onto two host folders. full_path turns a possibly relative DOS path into a
 * normalized full one. host_path walks that path's names down the drive's host folder, matching
 * each against existing entries without regard to case, and every file call below goes through
 * host_path. split_full and split_names do the shared parsing; because split_names drops "." and
 * lets ".." remove only a name already collected, a resolved path never climbs above its drive
 * root. The floppy flag is checked on every A: lookup, so after an eject, A: paths fail at once.
 */
#include "platform/win32/drives.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "platform/registry/key_path.h"

namespace win32 {
namespace {

// Seven characters with a leading zero byte; the explicit length is needed because a plain C
// string would end at that zero and leave the set empty.
constexpr std::string_view kForbidden("\0<>|\"*?", 7);

// ASCII-only and independent of locale; used for drive letters.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Splits on backslashes and resolves "." and ".." as it goes; a ".." with nothing collected is
// dropped. Example: "A\.\B\..\C" gives A, C, and "..\X" gives X.
std::vector<std::string> split_names(std::string_view rest) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // The test is <= so a last segment after the final backslash is still visited; empty segments
  // from doubled or trailing backslashes are skipped.
  while (start <= rest.size()) {
    const std::size_t end = std::min(rest.find('\\', start), rest.size());
    const std::string_view name = rest.substr(start, end - start);
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.emplace_back(name);
    }
    // end is at most size, so after the last segment start becomes size + 1 and the loop stops.
    start = end + 1;
  }
  return names;
}

// Drive letter and the names below its root of a full DOS path.
struct DosPath {
  char drive;
  std::vector<std::string> names;
};

std::optional<DosPath> split_full(std::string_view full) {
  // Needs at least "X:\"; "C:" or "C:FOO" is not full. The letter is uppercased here but not
  // checked against the known drives.
  if (full.size() < 3 || full[1] != ':' || full[2] != '\\') return std::nullopt;
  return DosPath{upper(full[0]), split_names(full.substr(3))};
}

}  // namespace

// Creating both folders up front means host_path's roots exist; create_directories throws on
// failure here because no error_code is passed.
Drives::Drives(std::filesystem::path c, std::filesystem::path a) : c_(std::move(c)), a_(std::move(a)) {
  std::filesystem::create_directories(c_);
  std::filesystem::create_directories(a_);
}

std::optional<std::string> Drives::full_path(std::string_view path, std::string_view current_directory) {
  std::string text(path);
  // Forward slashes count as separators before any other check.
  std::replace(text.begin(), text.end(), '/', '\\');
  if (text.find_first_of(kForbidden) != std::string::npos) return std::nullopt;
  const bool has_drive = text.size() >= 2 && text[1] == ':';
  // Any colon past the drive, or any colon at all without a drive, rejects the path; "C:\A:B"
  // gives nullopt.
  if (text.find(':', has_drive ? 2 : 0) != std::string::npos) return std::nullopt;
  const auto current = split_full(current_directory);
  if (!current) return std::nullopt;

  char drive = current->drive;
  std::string rest = text;
  if (has_drive) {
    drive = upper(text[0]);
    rest = text.substr(2);
  }
  // Example with current "C:\WINDOWS\INF": "..\X" is relative on the same drive, so joined is
  // "\WINDOWS\INF\..\X" and the result is "C:\WINDOWS\X"; "A:FOO" names another drive, so joined
  // is "\FOO" and the result is "A:\FOO".
  std::string joined;
  if (!rest.starts_with('\\')) {
    // Relative: below the current directory when it is on the same drive, else the drive's root.
    if (drive == current->drive) {
      for (const std::string& name : current->names) joined += "\\" + name;
    }
    joined += "\\";
  }
  joined += rest;
  // The drive is checked only after joining, so a relative path on a current directory of another
  // letter also fails here.
  if (drive != 'C' && drive != 'A') return std::nullopt;
  std::string full{drive, ':', '\\'};
  const std::vector<std::string> names = split_names(joined);
  // Names are joined without a trailing backslash; no names leaves just "C:\".
  for (std::size_t i = 0; i < names.size(); ++i) full += (i == 0 ? "" : "\\") + names[i];
  return full;
}

std::optional<std::filesystem::path> Drives::host_path(std::string_view full_dos_path) const {
  const auto dos = split_full(full_dos_path);
  if (!dos) return std::nullopt;
  // A: with no disk fails before the drive-letter test.
  if (dos->drive == 'A' && !floppy_in_) return std::nullopt;
  if (dos->drive != 'A' && dos->drive != 'C') return std::nullopt;
  std::filesystem::path host = dos->drive == 'A' ? a_ : c_;
  for (const std::string& name : dos->names) {
    std::error_code error;
    std::filesystem::path match = host / name;
    // Once a name has no match, or host is a file, the remaining names are appended as written.
    // With error_code, is_directory and the iterator return false or end instead of throwing.
    if (std::filesystem::is_directory(host, error)) {
      for (const auto& entry : std::filesystem::directory_iterator(host, error)) {
        // The first entry whose name matches without regard to case is taken.
        if (registry::same_name(entry.path().filename().string(), name)) {
          match = entry.path();
          break;
        }
      }
    }
    host = match;
  }
  return host;
}

bool Drives::file_exists(std::string_view path) const {
  const auto host = host_path(path);
  std::error_code error;
  return host && std::filesystem::is_regular_file(*host, error);
}

bool Drives::folder_exists(std::string_view path) const {
  const auto host = host_path(path);
  std::error_code error;
  return host && std::filesystem::is_directory(*host, error);
}

std::optional<std::vector<std::uint8_t>> Drives::read(std::string_view path) const {
  if (!file_exists(path)) return std::nullopt;
  std::ifstream in(*host_path(path), std::ios::binary);
  if (!in) return std::nullopt;
  // istreambuf_iterator reads raw bytes and does not skip whitespace.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end is the normal stop; only a stream error counts as failure.
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool Drives::write(std::string_view path, std::string_view bytes) {
  const auto host = host_path(path);
  std::error_code error;
  // No intermediate folders are created, and a folder already at the path is never replaced by a
  // file.
  if (!host || !std::filesystem::is_directory(host->parent_path(), error) ||
      std::filesystem::is_directory(*host, error)) {
    return false;
  }
  std::ofstream out(*host, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // close() flushes the buffer, so a failed write shows in fail() only after it.
  return !out.fail();
}

bool Drives::remove(std::string_view path) {
  if (!file_exists(path)) return false;
  std::error_code error;
  return std::filesystem::remove(*host_path(path), error);
}

std::optional<std::vector<std::string>> Drives::list(std::string_view folder) const {
  if (!folder_exists(folder)) return std::nullopt;
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(*host_path(folder), error)) {
    // Only regular files are listed; subfolders and other entries are skipped.
    if (entry.is_regular_file(error)) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& x, const std::string& y) { return registry::fold(x) < registry::fold(y); });
  return names;
}

bool Drives::make_folder(std::string_view path) {
  const auto host = host_path(path);
  std::error_code error;
  if (!host) return false;
  // Creates missing parents too; a folder that already exists is not an error.
  std::filesystem::create_directories(*host, error);
  return !error;
}

}  // namespace win32
