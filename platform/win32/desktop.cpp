#include "platform/win32/desktop.h"

#include <stdexcept>

#include "platform/registry/key_path.h"

namespace win32 {
namespace {

thread_local DesktopProgram* running = nullptr;

}  // namespace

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
  for (const auto& [key, value] : environment) {
    if (registry::same_name(key, name)) return value;
  }
  return std::nullopt;
}

bool Desktop::is_protected(std::string_view path) const {
  const std::string folded = registry::fold(path);
  for (const std::string& key : protected_keys) {
    const std::string kept = registry::fold(key);
    if (kept == folded || kept.starts_with(folded + "\\")) return true;
  }
  return false;
}

DesktopProgram::DesktopProgram(Desktop& desktop, std::string name, std::string current_directory)
    : desktop_(desktop), name_(std::move(name)), current_directory_(std::move(current_directory)) {}

std::optional<std::string> DesktopProgram::full_path(std::string_view path) const {
  return Drives::full_path(path, current_directory_);
}

std::vector<std::string> DesktopProgram::leaks() const {
  std::vector<std::string> lines;
  for (const std::string& path : keys_.open_paths()) lines.push_back("registry key " + path + " left open");
  return lines;
}

ProgramScope::ProgramScope(DesktopProgram& program) : previous_(running) { running = &program; }
ProgramScope::~ProgramScope() { running = previous_; }

DesktopProgram& current_program() {
  if (running == nullptr) throw std::logic_error("a Win32 call from outside any program");
  return *running;
}

}  // namespace win32
