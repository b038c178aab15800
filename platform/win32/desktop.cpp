/*
 * Builds a machine's desktop with its starting environment and matches environment names and
 * protected registry keys without regard to case. It also gives each program its current directory
 * and its registry key table, and reaches the desktop through the program's services.
 */
#include "platform/win32/desktop.h"

#include <stdexcept>

#include "platform/registry/key_path.h"

namespace win32 {
Desktop::Desktop(registry::Registry& machine_registry, Drives& machine_drives)
    : registry(machine_registry), drives(machine_drives) {
  environment = {{"windir", kWindowsDirectory},
                 {"winbootdir", kWindowsDirectory},
                 {"TEMP", kTempDirectory},
                 {"TMP", kTempDirectory},
                 {"PATH", "C:\\WINDOWS;C:\\WINDOWS\\COMMAND"},
                 {"COMSPEC", "C:\\WINDOWS\\COMMAND.COM"},
                 {"PROMPT", "$p$g"}};
}

std::optional<std::string> Desktop::environment_variable(std::string_view name) const {
  // A linear scan: the map orders its keys by case, so a lookup by "Path" would miss "PATH".
  for (const auto& [key, value] : environment) {
    if (registry::same_name(key, name)) return value;
  }
  return std::nullopt;
}

// Both sides are folded, and a path is protected when it names a kept key or one of that key's
// parents. With "HKEY_LOCAL_MACHINE\Software\X" kept, "hkey_local_machine\software" matches, but
// "...\X\Y" does not.
bool Desktop::is_protected(std::string_view path) const {
  const std::string folded = registry::fold(path);
  for (const std::string& key : protected_keys) {
    const std::string kept = registry::fold(key);
    if (kept == folded || kept.starts_with(folded + "\\")) return true;
  }
  return false;
}

DesktopProgram::DesktopProgram(Program& program) : program_(program), keys_(program.ledger()) {}

Desktop& DesktopProgram::desktop() {
  if (program_.services().desktop == nullptr) {
    throw std::logic_error("program " + program_.name() + " runs on a machine without a desktop");
  }
  return *program_.services().desktop;
}

std::optional<std::string> DesktopProgram::full_path(std::string_view path) const {
  return Drives::full_path(path, current_directory_);
}

DesktopProgram& current_program() { return Program::current().part<DesktopProgram>(); }

}  // namespace win32
