// A transfer's progress on a terminal: one line, rewritten in place, with the bytes sent and
// received, the share of the whole, the virtual seconds so far and the rate.  Only for a terminal:
// output that goes to a file or a pipe must stay the same from run to run.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>

#include "platform/sim/time.h"

namespace app {

class ProgressLine {
 public:
  // `total`: the bytes the transfer is to deliver.
  ProgressLine(std::ostream& terminal, std::uint64_t total);
  // Draws the last figures it was shown and ends the line, so that they stay on the screen.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Draws the line again, at most every few hundredths of a wall second: the simulation runs far
  // faster than anyone can read.
  void show(std::uint64_t sent, std::uint64_t received, sim::VTime elapsed);

 private:
  void draw();

  std::ostream& terminal_;
  std::uint64_t total_;
  std::uint64_t sent_ = 0;
  std::uint64_t received_ = 0;
  sim::VTime elapsed_ = 0;
  std::chrono::steady_clock::time_point last_drawn_{};
  bool shown_ = false;
};

}  // namespace app
