#include "platform/sim/outside_world.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace sim {

OutsideWorld::OutsideWorld() : OutsideWorld(system_poll) {}

OutsideWorld::OutsideWorld(Poll poll)
    : poll_(std::move(poll)), interrupts_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!interrupts_) throw std::system_error(errno, std::generic_category(), "cannot create an eventfd");
}

int OutsideWorld::system_poll(std::span<pollfd> fds, std::optional<std::chrono::nanoseconds> timeout) {
  if (!timeout) return ::ppoll(fds.data(), fds.size(), nullptr, nullptr);
  // ppoll rather than poll: its nanoseconds keep a wait for a sub-millisecond deadline from
  // rounding down to a busy loop.
  const std::int64_t ns = std::max(timeout->count(), std::int64_t{0});
  const timespec limit{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  return ::ppoll(fds.data(), fds.size(), &limit, nullptr);
}

OutsideWorld::WatchId OutsideWorld::watch(int fd, short events, Handler handler) {
  return add(fd, events, false, std::move(handler));
}

OutsideWorld::WatchId OutsideWorld::watch_timer(int fd, Handler handler) {
  return add(fd, POLLIN, true, std::move(handler));
}

OutsideWorld::WatchId OutsideWorld::add(int fd, short events, bool timer, Handler handler) {
  if (fd < 0) throw std::invalid_argument("OutsideWorld::watch: no file descriptor");
  const WatchId id = next_id_++;
  watches_.push_back(Watch{id, fd, events, timer, std::make_shared<Handler>(std::move(handler))});
  return id;
}

void OutsideWorld::change(WatchId id, short events) {
  Watch* w = find(id);
  if (w == nullptr) throw std::invalid_argument("OutsideWorld::change: not watched");
  w->events = events;
}

void OutsideWorld::unwatch(WatchId id) {
  std::erase_if(watches_, [id](const Watch& w) { return w.id == id; });
}

OutsideWorld::Watch* OutsideWorld::find(WatchId id) {
  auto it = std::find_if(watches_.begin(), watches_.end(), [id](const Watch& w) { return w.id == id; });
  return it == watches_.end() ? nullptr : &*it;
}

bool OutsideWorld::wait(std::optional<std::chrono::nanoseconds> timeout) { return wait(timeout, {}); }

bool OutsideWorld::wait(std::optional<std::chrono::nanoseconds> timeout, const std::function<void()>& before_handlers) {
  // Entry 0 is the interrupt descriptor; entry i + 1 is watches_[i] as it was when the wait began.
  std::vector<pollfd> fds;
  std::vector<WatchId> ids;
  fds.reserve(watches_.size() + 1);
  ids.reserve(watches_.size());
  fds.push_back(pollfd{interrupts_.get(), POLLIN, 0});
  for (const Watch& w : watches_) {
    // A negative descriptor is skipped by poll, so a paused watch is not even woken by a hang-up.
    fds.push_back(pollfd{w.events != 0 ? w.fd : -1, w.events, 0});
    ids.push_back(w.id);
  }

  const int ready = poll_(fds, timeout);
  if (ready < 0) {
    if (errno == EINTR) return true;  // a signal: its handler may have asked the run to stop
    throw std::system_error(errno, std::generic_category(), "poll");
  }
  if (ready == 0) return false;

  if (fds[0].revents != 0) drain_interrupts();
  const bool any_handler = std::any_of(fds.begin() + 1, fds.end(), [](const pollfd& p) { return p.revents != 0; });
  if (any_handler && before_handlers) before_handlers();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const short revents = fds[i + 1].revents;
    if (revents == 0) continue;
    // An earlier handler of this round may have unwatched or paused this one.
    const Watch* w = find(ids[i]);
    if (w == nullptr || w->events == 0) continue;
    if (!w->timer) ++activity_;
    const std::shared_ptr<Handler> handler = w->handler;
    (*handler)(revents);
  }
  return true;
}

void OutsideWorld::interrupt() {
  const int saved_errno = errno;  // a signal handler must leave errno as it found it
  const std::uint64_t one = 1;
  // A failed write means the counter is already far from zero: the wait ends anyway.
  [[maybe_unused]] const ssize_t written = ::write(interrupts_.get(), &one, sizeof one);
  errno = saved_errno;
}

void OutsideWorld::drain_interrupts() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t drained = ::read(interrupts_.get(), &count, sizeof count);
}

}  // namespace sim
