// A wall-clock timer as a file descriptor (timerfd), so that periodic outside work waits in the
// same poll as everything else.
#pragma once

#include <chrono>

#include "platform/sim/file_descriptor.h"

namespace app {

class WallTimer {
 public:
  WallTimer();  // throws std::system_error
  int fd() const { return timer_.get(); }
  // Fires after `delay`, then every `period` (zero: once).
  void arm(std::chrono::milliseconds delay, std::chrono::milliseconds period = {});
  void disarm();
  // Reads the expirations (call when the fd is readable).
  void acknowledge();

 private:
  sim::FileDescriptor timer_;
};

}  // namespace app
