// What --speed really gives: a machine with more to do than the host can run at the asked pace
// falls behind the wall, and the user is told how fast it really goes rather than left to wonder.
#pragma once

#include <chrono>
#include <optional>

#include "app/bridge/line_bridge.h"
#include "app/bridge/wall_timer.h"
#include "platform/sim/outside_world.h"
#include "platform/sim/scheduler.h"

namespace app {

class SpeedReport {
 public:
  static constexpr std::chrono::seconds kPeriod{5};

  SpeedReport(const sim::Scheduler& scheduler, sim::OutsideWorld& outside, double asked, Say say);
  ~SpeedReport();
  SpeedReport(const SpeedReport&) = delete;
  SpeedReport& operator=(const SpeedReport&) = delete;

  // The speed reached over the whole run.
  void summary();

 private:
  struct Mark {
    std::chrono::steady_clock::time_point wall;
    sim::VTime virtual_time;
  };
  Mark now() const;
  static double speed_between(const Mark& from, const Mark& to);
  void look();

  const sim::Scheduler& scheduler_;
  sim::OutsideWorld& outside_;
  double asked_;
  Say say_;
  WallTimer timer_;
  std::optional<sim::OutsideWorld::WatchId> watch_;
  Mark start_;
  Mark last_;
  bool behind_ = false;  // the user was told it falls behind, and not yet that it caught up
  double told_ = 0;      // the speed last told
};

}  // namespace app
