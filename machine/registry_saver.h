// The one rule for saving the machine's registry, whatever drives the machine (a script, the
// pseudo-terminal bridge, the demo): saved atomically whenever it changes, at most every 100 ms of
// the machine's clock, and at the end.  A run that is killed loses at most the last 100 ms; in
// real time that clock is the wall's, and a script runs far ahead of the wall.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/registry/registry.h"
#include "platform/sim/scheduler.h"

namespace machine {

class RegistrySaver {
 public:
  static constexpr sim::VTime kLongestDelay = sim::milliseconds(100);

  // Watches `registry` from now on; both must outlive the saver.
  RegistrySaver(registry::Registry& registry, std::filesystem::path file, sim::Scheduler& scheduler);
  ~RegistrySaver();
  RegistrySaver(const RegistrySaver&) = delete;
  RegistrySaver& operator=(const RegistrySaver&) = delete;

  // Throws what Registry::save throws.
  void save_now();

 private:
  void changed();
  void save_in_background();

  registry::Registry& registry_;
  std::filesystem::path file_;
  sim::Scheduler& scheduler_;
  std::optional<sim::WorkId> pending_;
};

}  // namespace machine
