#include "platform/win32/clock.h"

#include "platform/sim/scheduler.h"
#include "platform/win32/desktop.h"

DWORD GetTickCount() {
  const auto milliseconds = static_cast<std::uint64_t>(sim::to_milliseconds(sim::Scheduler::current().now()));
  const win32::SystemServices& services = win32::Program::current().services();
  // The machine's setting (a `system ticks=` of a script moves it for every program at once).
  const DWORD machine_start = services.desktop == nullptr ? 0 : services.desktop->system.tick_count_at_boot;
  return static_cast<DWORD>(services.tick_count_at_boot + machine_start + milliseconds);
}

void Sleep(DWORD dwMilliseconds) {
  sim::Scheduler::current().sleep_for(sim::milliseconds(dwMilliseconds));
}
