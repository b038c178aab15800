// What a machine offers the programs on its desktop beyond the kernel: its registry, its drives,
// the user who answers message boxes, the shell that starts programs and opens links, the
// environment, and the restart a program may ask for.  A program reaches it through its
// SystemServices; each program has its own part of it (DesktopProgram).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/win32/drives.h"
#include "platform/win32/key_table.h"
#include "platform/win32/module_api.h"
#include "platform/win32/program.h"
#include "platform/win32/system_settings.h"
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
  // The version, locale and tick count the programs see.
  SystemSettings system;
  // The libraries some program of this machine has loaded since it booted: a library's globals
  // are returned to their load-time state at its first load (LoadLibraryA).
  std::set<const LIBRARY_IMAGE*> libraries_loaded;
};

// A program's part of the desktop: its current directory and the registry keys it holds open
// (counted in the program's ledger as "registry key").
class DesktopProgram : public ProgramPart {
 public:
  explicit DesktopProgram(Program& program);

  // The desktop of the program's machine; throws std::logic_error for a program without one.
  Desktop& desktop();
  const std::string& current_directory() const { return current_directory_; }
  // A full DOS path ("C:\Program Files\BAYMATE"); the Windows directory until set.
  void set_current_directory(std::string directory) { current_directory_ = std::move(directory); }
  KeyTable& keys() { return keys_; }
  // The full DOS path of `path` as this program names it (relative paths against its current
  // directory); nullopt for a path no drive holds.
  std::optional<std::string> full_path(std::string_view path) const;

  void release() override { keys_.clear(); }

 private:
  Program& program_;
  std::string current_directory_ = kWindowsDirectory;
  KeyTable keys_;
};

// The desktop part of the program of the calling thread.
DesktopProgram& current_program();

}  // namespace win32
