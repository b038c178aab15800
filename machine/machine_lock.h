// One program at a time on a machine: two would both take its COM numbers, and the last to save
// would overwrite the other's registry.  The lock is an advisory lock (flock) on a file in the
// machine's folder, which the kernel lets go of when its holder ends, however it ends; the file
// names its holder for whoever is turned away.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "platform/sim/file_descriptor.h"

namespace machine {

// Another program holds the machine; what() names it.
struct MachineInUse : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class MachineLock {
 public:
  static constexpr std::string_view kFileName = "krlbay.lock";

  // Takes the lock of the machine in `folder` (made when missing) for `holder`, a name such as
  // "krlbay serial".  Throws MachineInUse when another program holds it, std::system_error when
  // the lock file cannot be made.
  MachineLock(const std::filesystem::path& folder, std::string_view holder);

 private:
  sim::FileDescriptor file_;  // holds the lock while open
};

}  // namespace machine
