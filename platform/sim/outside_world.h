// The host's file descriptors, as the real-time mode lets them in between simulated events.
//
// Handlers run on the host thread that drives the scheduler, outside simulated code: they may add
// dispatch-level work (Scheduler::at, soon) and wake simulated threads, never call into a port.
// A handler must act on what it is told: a descriptor that stays ready (data left unread, a
// hang-up, POLLNVAL for a descriptor closed without unwatch) is reported again by every wait(), so
// the handler reads, unwatches, or pauses the watch with change(id, 0).
//
// It also counts activity, so that the real-time mode can tell a machine someone is using from a
// quiet one: every handler that runs counts, except those of wall timers that only look at things
// now and then, and so does what the machine sends out on its own (note_activity()).
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/sim/file_descriptor.h"

namespace sim {

class OutsideWorld {
 public:
  using Handler = std::function<void(short revents)>;  // poll(2) revents
  using WatchId = std::uint64_t;
  // Waits like ppoll(2) for `fds` (nullopt: without limit); returns the number of ready entries,
  // or -1 with errno set.  Tests put a stand-in here so that no test waits on the wall clock.
  using Poll = std::function<int(std::span<pollfd> fds, std::optional<std::chrono::nanoseconds> timeout)>;

  OutsideWorld();  // throws std::system_error when the interrupt descriptor cannot be made
  explicit OutsideWorld(Poll poll);
  OutsideWorld(const OutsideWorld&) = delete;
  OutsideWorld& operator=(const OutsideWorld&) = delete;

  static int system_poll(std::span<pollfd> fds, std::optional<std::chrono::nanoseconds> timeout);

  // `events`: POLLIN, POLLOUT, ...  The descriptor stays the caller's: unwatch it before closing.
  WatchId watch(int fd, short events, Handler handler);
  // A wall timer's descriptor (POLLIN) whose firing is no activity by itself: housekeeping.  Its
  // handler calls note_activity() when what it found matters.
  WatchId watch_timer(int fd, Handler handler);
  // 0 keeps the descriptor but waits for nothing, not even a hang-up.  Throws
  // std::invalid_argument for an id that is not watched.
  void change(WatchId id, short events);
  // Safe from inside a handler, its own included; an id that is not watched is ignored.
  void unwatch(WatchId id);

  // Waits up to `timeout` (nullopt: without limit) for a watched descriptor or interrupt(); runs
  // the handlers of the ready descriptors in the order they were watched; returns whether anything
  // happened (a signal that cut the wait short counts).  Throws std::system_error when poll fails.
  bool wait(std::optional<std::chrono::nanoseconds> timeout);
  // The same, calling `before_handlers` once before the first handler runs, so that the caller can
  // bring its clock up to the moment the outside event arrived.
  bool wait(std::optional<std::chrono::nanoseconds> timeout, const std::function<void()>& before_handlers);

  // Ends a wait from another thread or from a signal handler (async-signal-safe).
  void interrupt();

  // Bytes went out to the outside world, or something else worth as much happened.
  void note_activity() { ++activity_; }
  // Grows with every handler run (wall timers aside) and every note_activity().
  std::uint64_t activity() const { return activity_; }

 private:
  struct Watch {
    WatchId id;
    int fd;
    short events;
    bool timer;
    std::shared_ptr<Handler> handler;  // shared, so that a handler that unwatches itself lives on
  };
  WatchId add(int fd, short events, bool timer, Handler handler);
  Watch* find(WatchId id);
  void drain_interrupts();

  Poll poll_;
  FileDescriptor interrupts_;  // an eventfd: readable once interrupt() was called
  std::vector<Watch> watches_;
  WatchId next_id_ = 1;
  std::uint64_t activity_ = 0;
};

}  // namespace sim
