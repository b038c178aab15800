// Wakes the simulated threads that wait for something of the spooler to change (a job's state,
// a port's worker ending).  Waiters check their condition again after every wake: a wake may
// come for a change they do not care about.
#pragma once

#include <optional>
#include <vector>

#include "platform/sim/scheduler.h"

namespace spooler {

class ChangeSignal {
 public:
  // Blocks the calling simulated thread until the next notify() or the deadline (none: no limit).
  void wait(std::optional<sim::VTime> deadline = std::nullopt) {
    sim::Scheduler& scheduler = sim::Scheduler::current();
    const sim::ThreadId self = scheduler.current_thread();
    waiters_.push_back(self);
    scheduler.block(deadline);
    std::erase(waiters_, self);  // gone already when notify() woke it, not after a time-out
  }
  void notify() {
    std::vector<sim::ThreadId> woken;
    woken.swap(waiters_);
    for (sim::ThreadId thread : woken) sim::Scheduler::current().wake(thread);
  }

 private:
  std::vector<sim::ThreadId> waiters_;
};

}  // namespace spooler
