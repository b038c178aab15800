// Files on the machine's drives as a program's runtime reads and writes them: whole text files
// by lines or by comma-separated fields, a file in fixed-size pieces, a text file written at once,
// a folder's file names, existence and deletion.  Paths are DOS paths; a relative one is read
// against the program's current directory.  A drive without a disk (A: with no floppy) holds no
// file.  Every call gives FALSE, and leaves its output empty, when the file or folder cannot be
// reached.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/user_types.h"

BOOL FileExists(LPCSTR path);
// The file's lines without their ends (CR LF, LF or CR); a last line without an end counts, an
// empty file has none.
BOOL ReadFileLines(LPCSTR path, std::vector<std::string>* lines);
// The file's fields: each a quoted text (commas inside kept) or a bare word (spaces around it
// dropped), separated by commas or line ends.
BOOL ReadFileFields(LPCSTR path, std::vector<std::string>* fields);
// The whole file as it is stored.
BOOL ReadFileBytes(LPCSTR path, std::vector<BYTE>* bytes);
// The file in consecutive pieces of `piece_size` bytes, the last one possibly shorter.
BOOL ReadFilePieces(LPCSTR path, DWORD piece_size, std::vector<std::string>* pieces);
// Creates or replaces the file with `text`; its folder must exist.
BOOL WriteTextFile(LPCSTR path, const std::string& text);
// The names of the files in the folder (not its subfolders), alphabetical without regard to case.
BOOL ListFolder(LPCSTR folder, std::vector<std::string>* names);
BOOL DeleteFileA(LPCSTR path);

namespace win32 {

// The fields of a text as ReadFileFields reads them.
std::vector<std::string> split_fields(const std::string& text);
// The lines of a text as ReadFileLines reads them.
std::vector<std::string> split_lines(const std::string& text);

}  // namespace win32
