#include "platform/win32/clock.h"

#include "platform/sim/scheduler.h"
#include "platform/win32/program.h"

DWORD GetTickCount() {
  const auto milliseconds = static_cast<std::uint64_t>(sim::to_milliseconds(sim::Scheduler::current().now()));
  return static_cast<DWORD>(win32::Program::current().services().tick_count_at_boot + milliseconds);
}

void Sleep(DWORD dwMilliseconds) {
  sim::Scheduler::current().sleep_for(sim::milliseconds(dwMilliseconds));
}
