// The machine's drives as its programs see them: C: is a folder of the machine, A: the floppy
// drive, which holds a disk only while one is inserted.  DOS paths ("C:\WINDOWS\INF\OTHER\A.INF",
// "a:\setup.exe", "unins.dat" against a current directory) name host files; names compare
// without regard to case, as on the system, and a path never leads outside its drive's folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win32 {

class Drives {
 public:
  // `c` and `a` are the host folders behind C: and A: (created when missing).
  Drives(std::filesystem::path c, std::filesystem::path a);

  void insert_floppy() { floppy_in_ = true; }
  void eject_floppy() { floppy_in_ = false; }
  bool floppy_in() const { return floppy_in_; }
  const std::filesystem::path& floppy_folder() const { return a_; }

  // The full DOS form of `path` ("C:\WINDOWS\INF"), read against `current_directory` (itself a full
  // DOS path) when it has no drive or no leading backslash; "." and ".." are resolved, and ".."
  // stops at the drive's root.  nullopt for a drive other than C: and A:, or a name holding a
  // character no DOS name holds (a zero, '<', '>', '|', '"', '*', '?' or ':' past the drive).
  static std::optional<std::string> full_path(std::string_view path, std::string_view current_directory);

  // The host file or folder that a full DOS path names: each name matched without regard to case
  // against what exists, names that do not exist kept as written.  nullopt when the drive has no
  // disk in it (A: without a floppy) or the path is not a full DOS path.
  std::optional<std::filesystem::path> host_path(std::string_view full_dos_path) const;

  // ---- files (full DOS paths) ------------------------------------------------------------------
  bool file_exists(std::string_view path) const;
  bool folder_exists(std::string_view path) const;
  std::optional<std::vector<std::uint8_t>> read(std::string_view path) const;
  // Creates or replaces the file; its folder must exist.
  bool write(std::string_view path, std::string_view bytes);
  bool remove(std::string_view path);
  // The names of the files (not folders) in the folder, without regard to case in alphabetical
  // order; nullopt when the folder does not exist.
  std::optional<std::vector<std::string>> list(std::string_view folder) const;
  bool make_folder(std::string_view path);

 private:
  std::filesystem::path c_;
  std::filesystem::path a_;
  bool floppy_in_ = false;
};

}  // namespace win32
