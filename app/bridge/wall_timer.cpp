/*
 * Wraps a non-blocking timerfd on the monotonic clock. arm() and disarm() set it with
 * timerfd_settime, and acknowledge() reads the expiry count once poll reports the fd readable.
 */
#include "app/bridge/wall_timer.h"

#include <sys/timerfd.h>

#include <cstdint>

#include "app/bridge/system_failure.h"

namespace app {
namespace {

timespec to_timespec(std::chrono::milliseconds t) {
  // 2500 ms gives 2 s and 500,000,000 ns.
  return timespec{static_cast<time_t>(t.count() / 1000), static_cast<long>(t.count() % 1000) * 1'000'000};
}

}  // namespace

WallTimer::WallTimer() : timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
  if (!timer_) throw system_failure("cannot create a timer");
}

void WallTimer::arm(std::chrono::milliseconds delay, std::chrono::milliseconds period) {
  // A zero initial value would disarm a timerfd, so a delay of 0 or less becomes 1 ms.
  itimerspec setting{to_timespec(period), to_timespec(delay.count() > 0 ? delay : std::chrono::milliseconds(1))};
  ::timerfd_settime(timer_.get(), 0, &setting, nullptr);
}

void WallTimer::disarm() {
  itimerspec setting{};
  ::timerfd_settime(timer_.get(), 0, &setting, nullptr);
}

void WallTimer::acknowledge() {
  std::uint64_t expirations = 0;
  [[maybe_unused]] const ssize_t n = ::read(timer_.get(), &expirations, sizeof expirations);
}

}  // namespace app
