/*
 * Keeps a running count of the open file descriptions on one path by reading inotify open and
 * close events in non-blocking batches. The caller polls fd(), calls update() when it turns
 * readable, and asks saw_open() whether that batch held an open.
 */
#include "app/bridge/open_watch.h"

#include <sys/inotify.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "app/bridge/system_failure.h"

namespace app {

OpenWatch::OpenWatch(const std::string& path) : notifications_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (!notifications_) throw system_failure("cannot watch " + path);
  if (::inotify_add_watch(notifications_.get(), path.c_str(), IN_OPEN | IN_CLOSE) < 0)
    throw system_failure("cannot watch " + path);
}

int OpenWatch::update() {
  alignas(inotify_event) std::array<char, 4096> buffer;
  saw_open_ = false;
  for (;;) {
    const ssize_t length = ::read(notifications_.get(), buffer.data(), buffer.size());
    if (length <= 0) break;  // EAGAIN: all read
    for (ssize_t at = 0; at < length;) {
      inotify_event event;
      std::memcpy(&event, buffer.data() + at, sizeof event);
      if ((event.mask & IN_OPEN) != 0) {
        ++count_;
        saw_open_ = true;
      }
      // A close is counted only while the count is above zero, so a close of something opened
      // before the watch began cannot drive it negative.
      if ((event.mask & IN_CLOSE) != 0 && count_ > 0) --count_;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
    }
  }
  return count_;
}

}  // namespace app
