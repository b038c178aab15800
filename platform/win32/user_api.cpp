/*
 * Carries out desktop requests by recording them in the Desktop that all the machine's programs
 * share, rather than acting on them here. The restart request goes to exit_windows, started
 * command lines to programs_started and opened packages to links_opened. Message boxes are handed
 * to the desktop's message_box callback.
 */
#include "platform/win32/user_api.h"

#include "platform/win32/desktop.h"
#include "platform/win32/file_api.h"

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT style) {
  win32::Desktop& desktop = win32::current_program().desktop();
  // With no callback set there is no box to show, and 0 is returned.
  if (!desktop.message_box) return 0;
  return desktop.message_box(
      win32::MessageBoxCall{caption == nullptr ? "Error" : caption, text == nullptr ? "" : text, style});
}

BOOL ExitWindowsEx(UINT flags, DWORD) {
  // The flags are stored as given, and a later call replaces them.
  win32::current_program().desktop().exit_windows = flags;
  return TRUE;
}

UINT WinExec(LPCSTR command_line, UINT) {
  if (command_line == nullptr) return ERROR_FILE_NOT_FOUND;
  const std::string line(command_line);
  // The program is the text up to the first space, so a path containing a space is cut there.
  const std::string program = line.substr(0, line.find(' '));
  win32::DesktopProgram& caller = win32::current_program();
  const auto full = caller.full_path(program);
  if (!full) return ERROR_PATH_NOT_FOUND;
  if (!caller.desktop().drives.file_exists(*full)) return ERROR_FILE_NOT_FOUND;
  // The recorded line is the full path followed by the rest of the command line, including its
  // leading space.
  caller.desktop().programs_started.push_back(*full + line.substr(program.size()));
  // Success values are above 31, as the header states.
  return 33;
}

BOOL OlePackageFromFile(LPCSTR path, PACKAGEOBJECT* package) {
  if (path == nullptr || package == nullptr) return FALSE;
  win32::DesktopProgram& program = win32::current_program();
  const auto full = program.full_path(path);
  const auto bytes = full ? program.desktop().drives.read(*full) : std::nullopt;
  if (!bytes) return FALSE;
  package->file_name = full->substr(full->rfind('\\') + 1);
  package->contents.assign(bytes->begin(), bytes->end());
  return TRUE;
}

BOOL OlePackageDoVerb(const PACKAGEOBJECT* package, LONG verb) {
  if (package == nullptr || package->file_name.empty() || verb != 0) return FALSE;
  win32::Desktop& desktop = win32::current_program().desktop();
  for (const std::string& line : win32::split_lines(std::string(package->contents.begin(), package->contents.end()))) {
    // Only a line with something after "URL=" counts, and the first such line wins.
    if (line.size() > 4 && line.compare(0, 4, "URL=") == 0) {
      desktop.links_opened.push_back(line.substr(4));
      return TRUE;
    }
  }
  // Anything else opens as the file it was.
  desktop.links_opened.push_back(package->file_name);
  return TRUE;
}
