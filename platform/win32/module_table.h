// The libraries one program has loaded: for each, its image and how often the program loaded it.
// A library still loaded when the program ends is detached then, as the system does at process
// exit; that is no leak (a program may keep its libraries for its whole life), so modules are
// not counted in the ledger.
#pragma once

#include <map>

#include "platform/win32/module_api.h"
#include "platform/win32/program.h"

namespace win32 {

struct Module {
  const LIBRARY_IMAGE* image;
  unsigned loads;
};

class ModuleTable : public ProgramPart {
 public:
  explicit ModuleTable(Program& program) : program_(program) {}

  // The module behind `instance`, or null when the program holds none there.
  Module* find(HMODULE instance);
  Module& add(HMODULE instance, const LIBRARY_IMAGE& image) { return modules_[instance] = Module{&image, 1}; }
  void remove(HMODULE instance) { modules_.erase(instance); }

  void release() override;

 private:
  Program& program_;
  std::map<HMODULE, Module> modules_;
};

// The calling program's module behind `instance`, or null with ERROR_MOD_NOT_FOUND.
Module* held_module(HMODULE instance);

// The instance handle of a registered image: the same in every program.
HMODULE instance_of(const LIBRARY_IMAGE& image);

}  // namespace win32
