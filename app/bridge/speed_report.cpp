/*
 * Every five seconds of wall time, compares the simulated time advanced with the wall time passed
 * since the previous look. It tells the user when that ratio falls below 90% of the asked speed,
 * again when it moves by more than a factor of 1.5, and once when it recovers. Each mark pairs a
 * steady_clock reading with the scheduler's time; summary() measures from the mark taken at
 * construction.
 */
#include "app/bridge/speed_report.h"

#include <cstdio>
#include <string>

namespace app {
namespace {

// Below this share of the asked speed the machine counts as falling behind.
constexpr double kBehind = 0.9;
// Band for telling again: with 4 last told, a new reading between about 2.67 and 6 stays silent.
constexpr double kChanged = 1.5;

std::string times(double speed) {
  char text[32];
  // Three significant digits, so 2.34567 prints as 2.35.
  std::snprintf(text, sizeof text, "%.3g", speed);
  return text;
}

}  // namespace

SpeedReport::SpeedReport(const sim::Scheduler& scheduler, sim::OutsideWorld& outside, double asked, Say say)
    : scheduler_(scheduler), outside_(outside), asked_(asked), say_(std::move(say)), start_(now()), last_(start_) {
  watch_ = outside_.watch_timer(timer_.fd(), [this](short) {
    timer_.acknowledge();
    look();
  });
  timer_.arm(kPeriod, kPeriod);
}

SpeedReport::~SpeedReport() {
  if (watch_) outside_.unwatch(*watch_);
}

SpeedReport::Mark SpeedReport::now() const { return Mark{std::chrono::steady_clock::now(), scheduler_.now()}; }

double SpeedReport::speed_between(const Mark& from, const Mark& to) {
  const double wall = std::chrono::duration<double>(to.wall - from.wall).count();
  // E.g. 10 simulated seconds over 5 wall seconds gives 2; when no wall time passed, it returns 0
  // rather than dividing by zero.
  return wall > 0 ? static_cast<double>(to.virtual_time - from.virtual_time) / static_cast<double>(sim::kTicksPerSecond) / wall : 0;
}

void SpeedReport::look() {
  const Mark mark = now();
  const double reached = speed_between(last_, mark);
  last_ = mark;
  if (reached < kBehind * asked_) {
    // Told again only when it changed much, not every few seconds.
    if (behind_ && reached > told_ / kChanged && reached < told_ * kChanged) return;
    told_ = reached;
    say_("the machine reaches only about " + times(reached) + " times the wall clock of the " + times(asked_) +
         " asked for: the host cannot run it faster");
    behind_ = true;
  } else if (behind_) {
    say_("the machine runs at " + times(asked_) + " times the wall clock again");
    behind_ = false;
  }
}

void SpeedReport::summary() {
  say_("over the whole run the machine reached " + times(speed_between(start_, now())) + " times the wall clock (" +
       times(asked_) + " asked for)");
}

}  // namespace app
