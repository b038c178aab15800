// Loading and unloading libraries, and their exports.
#include <cstring>
#include <string>

#include "platform/win32/desktop.h"
#include "platform/win32/last_error.h"
#include "platform/win32/library_catalogue.h"
#include "platform/win32/module_table.h"

namespace win32 {
namespace {

// What the entry point's `reserved` is at a detach: null for FreeLibrary (and a refused
// attach), not null when the process ends.
int process_ends_marker;

void call_entry(const LIBRARY_IMAGE& image, HMODULE instance, DWORD reason, LPVOID reserved = nullptr) {
  if (image.EntryPoint != nullptr) image.EntryPoint(instance, reason, reserved);
}

// The full DOS path LoadLibraryA looks for: a plain name in the system folder, anything else as
// the program names it; a name without an extension gets ".DLL".
std::optional<std::string> library_path(const DesktopProgram& program, std::string_view name) {
  const bool plain = name.find_first_of("\\/:") == std::string_view::npos;
  std::optional<std::string> path =
      plain ? std::optional<std::string>(std::string(kSystemDirectory) + "\\" + std::string(name)) : program.full_path(name);
  if (path && path->find('.', path->rfind('\\') + 1) == std::string::npos) *path += ".DLL";
  return path;
}

std::string_view file_name_of(std::string_view path) { return path.substr(path.rfind('\\') + 1); }

}  // namespace

HMODULE instance_of(const LIBRARY_IMAGE& image) {
  return reinterpret_cast<HMODULE>(const_cast<LIBRARY_IMAGE*>(&image));
}

Module* ModuleTable::find(HMODULE instance) {
  auto it = modules_.find(instance);
  return it == modules_.end() ? nullptr : &it->second;
}

Module* held_module(HMODULE instance) {
  Module* module = Program::current().part<ModuleTable>().find(instance);
  if (module == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
  return module;
}

void ModuleTable::release() {
  if (modules_.empty()) return;
  // The libraries' entry points may call the system: they run as the program's.
  Program::Attach as_program(program_);
  // Each library is still there while its entry point sees the detach (its strings load).
  while (!modules_.empty()) {
    const auto [instance, module] = *modules_.begin();
    call_entry(*module.image, instance, DLL_PROCESS_DETACH, &process_ends_marker);
    modules_.erase(instance);
  }
}

}  // namespace win32

using win32::Program;

HMODULE LoadLibraryA(LPCSTR file_name) {
  Program& program = Program::current();
  win32::Desktop* desktop = program.services().desktop;
  const std::optional<std::string> path =
      file_name == nullptr || desktop == nullptr ? std::nullopt
                                                 : win32::library_path(program.part<win32::DesktopProgram>(), file_name);
  const LIBRARY_IMAGE* image =
      path && desktop->drives.file_exists(*path) ? win32::find_library(win32::file_name_of(*path)) : nullptr;
  if (image == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  const HMODULE instance = win32::instance_of(*image);
  win32::ModuleTable& modules = program.part<win32::ModuleTable>();
  if (win32::Module* loaded = modules.find(instance)) {
    ++loaded->loads;
    return instance;
  }
  // The library's code exists once in this process: its globals start afresh on each machine.
  if (desktop->libraries_loaded.insert(image).second && image->LoadTimeState != nullptr) image->LoadTimeState();
  modules.add(instance, *image);
  if (image->EntryPoint != nullptr && !image->EntryPoint(instance, DLL_PROCESS_ATTACH, nullptr)) {
    win32::call_entry(*image, instance, DLL_PROCESS_DETACH);
    modules.remove(instance);
    SetLastError(ERROR_DLL_INIT_FAILED);
    return nullptr;
  }
  return instance;
}

BOOL FreeLibrary(HMODULE module) {
  win32::Module* loaded = win32::held_module(module);
  if (loaded == nullptr) return FALSE;
  if (--loaded->loads > 0) return TRUE;
  win32::call_entry(*loaded->image, module, DLL_PROCESS_DETACH);
  Program::current().part<win32::ModuleTable>().remove(module);
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  const win32::Module* loaded = win32::held_module(module);
  if (loaded == nullptr) return nullptr;
  for (std::size_t i = 0; name != nullptr && i < loaded->image->ExportCount; ++i) {
    const LIBRARY_EXPORT& entry = loaded->image->Exports[i];
    if (std::strcmp(entry.Name, name) == 0) return entry.Address;
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}
