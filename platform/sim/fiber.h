// A body of code with a stack of its own that runs on the calling host thread: resume() runs it
// until it suspends itself or ends.  Simulated threads are fibers, so that handing the processor
// from one to another is a jump between stacks rather than a wake-up of another host thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace sim {

class Fiber {
 public:
  // `body` runs on the fiber's own stack from the first resume(); it must not throw.
  explicit Fiber(std::function<void()> body);
  ~Fiber();
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;

  // Runs the fiber until it calls suspend() or its body returns.  Only from outside any fiber.
  void resume();
  bool finished() const;

  // From inside a running fiber: goes back to where it was resumed from.
  static void suspend();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  static thread_local Impl* running_;  // the fiber running on this host thread, if any
};

}  // namespace sim
