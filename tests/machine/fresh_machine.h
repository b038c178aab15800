// The options of a machine made afresh in a test's folder: whatever an earlier run left there goes.
#pragma once

#include <filesystem>

#include "machine/machine.h"

namespace machine_test {

inline machine::MachineOptions fresh_machine_options(const std::filesystem::path& folder) {
  std::filesystem::remove_all(folder);
  machine::MachineOptions options;
  options.folder = folder;
  return options;
}

}  // namespace machine_test
