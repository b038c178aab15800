/*
 * Puts the program-facing file calls on the desktop's Drives. Each call resolves the caller's path
 * with the current program's full_path, then asks Drives to read, write, list or delete. The read
 * calls share read_text. ReadFileLines and ReadFileFields also share give, which clears the output
 * before any failure, so a caller never sees old contents.
 */
#include "platform/win32/file_api.h"

#include <algorithm>

#include "platform/win32/desktop.h"

namespace {

// The file's bytes as text; nullopt when the program cannot reach it.
std::optional<std::string> read_text(LPCSTR path) {
  if (path == nullptr) return std::nullopt;
  win32::DesktopProgram& program = win32::current_program();
  const auto full = program.full_path(path);
  if (!full) return std::nullopt;
  const auto bytes = program.desktop().drives.read(*full);
  if (!bytes) return std::nullopt;
  // Bytes become chars one by one, so zero bytes and non-text data are kept.
  return std::string(bytes->begin(), bytes->end());
}

template <typename Output>
BOOL give(std::optional<std::string> text, Output* out, Output (*split)(const std::string&)) {
  // A null output is checked first, so nothing is read or cleared.
  if (out == nullptr) return FALSE;
  out->clear();
  if (!text) return FALSE;
  *out = split(*text);
  return TRUE;
}

}  // namespace

BOOL FileExists(LPCSTR path) {
  if (path == nullptr) return FALSE;
  win32::DesktopProgram& program = win32::current_program();
  const auto full = program.full_path(path);
  // A path that cannot be resolved, a missing file and a folder at the path all give FALSE.
  return full && program.desktop().drives.file_exists(*full) ? TRUE : FALSE;
}

BOOL ReadFileLines(LPCSTR path, std::vector<std::string>* lines) {
  return give(read_text(path), lines, &win32::split_lines);
}

BOOL ReadFileFields(LPCSTR path, std::vector<std::string>* fields) {
  return give(read_text(path), fields, &win32::split_fields);
}

BOOL ReadFileBytes(LPCSTR path, std::vector<BYTE>* bytes) {
  if (bytes == nullptr) return FALSE;
  bytes->clear();
  const auto text = read_text(path);
  if (!text) return FALSE;
  bytes->assign(text->begin(), text->end());
  return TRUE;
}

BOOL ReadFilePieces(LPCSTR path, DWORD piece_size, std::vector<std::string>* pieces) {
  if (pieces == nullptr) return FALSE;
  pieces->clear();
  const auto text = read_text(path);
  // A zero piece size fails only after the file is read, with pieces left empty; stepping by zero
  // would never end.
  if (!text || piece_size == 0) return FALSE;
  // Ten bytes with piece_size 4 give pieces of 4, 4 and 2 bytes.
  for (std::size_t at = 0; at < text->size(); at += piece_size) pieces->push_back(text->substr(at, piece_size));
  return TRUE;
}

BOOL WriteTextFile(LPCSTR path, const std::string& text) {
  if (path == nullptr) return FALSE;
  win32::DesktopProgram& program = win32::current_program();
  const auto full = program.full_path(path);
  return full && program.desktop().drives.write(*full, text) ? TRUE : FALSE;
}

BOOL ListFolder(LPCSTR folder, std::vector<std::string>* names) {
  if (names == nullptr) return FALSE;
  names->clear();
  // names is already cleared when folder is null.
  if (folder == nullptr) return FALSE;
  win32::DesktopProgram& program = win32::current_program();
  const auto full = program.full_path(folder);
  if (!full) return FALSE;
  const auto listed = program.desktop().drives.list(*full);
  if (!listed) return FALSE;
  *names = *listed;
  return TRUE;
}

BOOL DeleteFileA(LPCSTR path) {
  if (path == nullptr) return FALSE;
  win32::DesktopProgram& program = win32::current_program();
  const auto full = program.full_path(path);
  return full && program.desktop().drives.remove(*full) ? TRUE : FALSE;
}
