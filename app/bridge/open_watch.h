// How many programs hold a file open, from the kernel's open and close notifications (inotify),
// so that a pseudo-terminal's users are seen arriving and leaving without polling.
#pragma once

#include <string>

#include "platform/sim/file_descriptor.h"

namespace app {

class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path);  // throws std::system_error

  int fd() const { return notifications_.get(); }  // readable when notifications wait
  // Reads the notifications that wait; returns the number of open file descriptions after them.
  int update();
  int count() const { return count_; }
  // Whether the last update() saw an open: a program that opened and closed between two updates
  // leaves the count as it was.
  bool saw_open() const { return saw_open_; }

 private:
  sim::FileDescriptor notifications_;
  int count_ = 0;
  bool saw_open_ = false;
};

}  // namespace app
