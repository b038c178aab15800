// What a machine offers the programs on its desktop beyond the kernel: its registry, its drives,
// the user who answers message boxes, the shell that starts programs and opens links, the
// environment, and the restart a program may ask for.  Each running program has its own part of
// it: its current directory and the registry keys it holds open.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/win32/drives.h"
#include "platform/win32/key_table.h"
#include "platform/win32/user_types.h"

namespace win32 {

inline constexpr const char* kWindowsDirectory = "C:\\WINDOWS";
inline constexpr const char* kSystemDirectory = "C:\\WINDOWS\\SYSTEM";
inline constexpr const char* kTempDirectory = "C:\\WINDOWS\\TEMP";

// A message box as a program asks for it (MessageBoxA): the caption is "Error" when the program
// gives none, as the system shows it.
struct MessageBoxCall {
  std::string title;
  std::string text;
  UINT style = 0;
};
// Answers a message box with the button pressed (IDOK, IDCANCEL, IDYES, IDNO, ...); 0 when no box
// could be shown.  Scripts answer from a queue; the window front end shows a real dialog.
using MessageBoxHandler = std::function<int(const MessageBoxCall&)>;

struct Desktop {
  Desktop(registry::Registry& machine_registry, Drives& machine_drives);

  registry::Registry& registry;
  Drives& drives;
  MessageBoxHandler message_box;
  // Everything the shell started ("A:\BAYMATE.EXE") and every link it opened, oldest first.
  std::vector<std::string> programs_started;
  std::vector<std::string> links_opened;
  // Set by ExitWindowsEx: the flags of the restart or shutdown asked for.
  std::optional<UINT> exit_windows;
  // The environment, by name without regard to case (windir, TEMP, PATH, ...).
  std::map<std::string, std::string> environment;
  std::optional<std::string> environment_variable(std::string_view name) const;
  // Keys the system refuses to delete (RegDeleteKeyA gives ERROR_ACCESS_DENIED for them and for
  // their parents), as it keeps the keys it is using: full paths, "HKEY_LOCAL_MACHINE\...".
  std::vector<std::string> protected_keys;
  bool is_protected(std::string_view path) const;
  // Temporary file names handed out so far (GetTempFileNameA).
  unsigned temp_files_named = 0;
};

// A program while it runs on the desktop.
class DesktopProgram {
 public:
  DesktopProgram(Desktop& desktop, std::string name, std::string current_directory);
  DesktopProgram(const DesktopProgram&) = delete;
  DesktopProgram& operator=(const DesktopProgram&) = delete;

  Desktop& desktop() { return desktop_; }
  const std::string& name() const { return name_; }
  const std::string& current_directory() const { return current_directory_; }
  KeyTable& keys() { return keys_; }
  // The full DOS path of `path` as this program names it (relative paths against its current
  // directory); nullopt for a path no drive holds.
  std::optional<std::string> full_path(std::string_view path) const;

  // What the program still holds at its end, one line each ("registry key
  // HKEY_LOCAL_MACHINE\Enum\USB left open"); empty when it released everything.
  std::vector<std::string> leaks() const;

 private:
  Desktop& desktop_;
  std::string name_;
  std::string current_directory_;
  KeyTable keys_;
};

// Makes `program` the one whose calls the Win32 functions serve on this thread, for the scope's
// lifetime (the program's code runs on a simulated thread of its own).
class ProgramScope {
 public:
  explicit ProgramScope(DesktopProgram& program);
  ~ProgramScope();
  ProgramScope(const ProgramScope&) = delete;
  ProgramScope& operator=(const ProgramScope&) = delete;

 private:
  DesktopProgram* previous_;
};

// The program running on this thread; throws std::logic_error when a Win32 call comes from no
// program (a fault of the caller's, not of the program).
DesktopProgram& current_program();

}  // namespace win32
