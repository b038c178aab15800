/*
 * Relays bytes between the machine's outside world and one non-blocking descriptor. attach()
 * registers a watch whose callback, ready(), reads incoming bytes and hands them to `received`,
 * and writes out what send() queued in `outgoing_`. update_watch() keeps the watch's interest in
 * step with the state: POLLIN unless input is held, and POLLOUT while bytes wait. Any end of the
 * descriptor goes through end(), which detaches before it calls `ended`.
 */
#include "app/bridge/fd_stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace app {

FdStream::FdStream(sim::OutsideWorld& outside, Events events) : outside_(outside), events_(std::move(events)) {}

FdStream::~FdStream() { detach(); }

void FdStream::attach(int fd) {
  // A second attach first drops the earlier watch and whatever still waited for the old
  // descriptor.
  detach();
  fd_ = fd;
  // Each new descriptor is tried with send() first; flush() switches to write() on ENOTSOCK.
  socket_ = true;
  watch_ = outside_.watch(fd_, POLLIN, [this](short revents) { ready(revents); });
  update_watch();
}

void FdStream::detach() {
  if (watch_) outside_.unwatch(*watch_);
  watch_.reset();
  fd_ = -1;
  outgoing_.clear();
}

void FdStream::send(std::span<const std::uint8_t> bytes) {
  if (!attached()) return;
  outside_.note_activity();
  outgoing_.insert(outgoing_.end(), bytes.begin(), bytes.end());
  if (flush()) update_watch();
}

void FdStream::hold_input(bool held) {
  if (held == input_held_) return;
  input_held_ = held;
  if (attached()) update_watch();
}

void FdStream::drain_input() {
  if (attached()) read_available();
}

void FdStream::discard_outgoing() {
  outgoing_.clear();
  update_watch();
}

void FdStream::ready(short revents) {
  // Each step stops once the stream has ended, because end() has already detached it.
  if ((revents & POLLOUT) != 0 && !flush()) return;
  // On a hang-up the bytes already written are still read and handed on before the stream ends.
  if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !read_available()) return;
  if ((revents & (POLLHUP | POLLERR)) != 0) {
    end("hung up");
    return;
  }
  update_watch();
}

bool FdStream::read_available() {
  std::array<std::uint8_t, 4096> buffer;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n > 0) {
      events_.received(std::span(buffer.data(), static_cast<std::size_t>(n)));
      if (!attached()) return false;  // the receiver detached us
      // A receiver that holds input back takes no more now.
      if (input_held_ || static_cast<std::size_t>(n) < buffer.size()) return true;
      // A full 4096-byte read may leave more waiting, so it reads again; a shorter read means the
      // descriptor is empty for now.
      continue;
    }
    if (n == 0) {
      end("closed");
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    // EIO is reported as a hang-up, not as an error text.
    end(errno == EIO ? "hung up" : std::strerror(errno));
    return false;
  }
}

bool FdStream::flush() {
  while (!outgoing_.empty()) {
    std::array<std::uint8_t, 4096> chunk;
    const std::size_t length = std::min(chunk.size(), outgoing_.size());
    std::copy_n(outgoing_.begin(), length, chunk.begin());
    // send() on a socket so that a vanished peer is an error here rather than a SIGPIPE; write()
    // on anything else, without asking send() every time.
    ssize_t n = -1;
    if (socket_) {
      n = ::send(fd_, chunk.data(), length, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == ENOTSOCK) socket_ = false;
    }
    if (!socket_) n = ::write(fd_, chunk.data(), length);
    if (n > 0) {
      // Only what the descriptor took is erased: if 1000 of 4096 bytes go out, the other 3096 stay
      // at the front for the next pass.
      outgoing_.erase(outgoing_.begin(), outgoing_.begin() + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The rest stays queued; returning true lets the caller add POLLOUT so that it goes out later.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    end(n < 0 ? (errno == EIO ? "hung up" : std::strerror(errno)) : "closed");
    return false;
  }
  return true;
}

void FdStream::end(const std::string& why) {
  detach();
  // `ended` runs after the detach, so the handler sees attached() false and may attach again.
  if (events_.ended) events_.ended(why);
}

void FdStream::update_watch() {
  if (!watch_) return;
  short events = 0;
  if (!input_held_) events |= POLLIN;
  if (!outgoing_.empty()) events |= POLLOUT;
  outside_.change(*watch_, events);
}

}  // namespace app
