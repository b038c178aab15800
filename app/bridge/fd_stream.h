// Bytes in and out of a non-blocking file descriptor (a pseudo-terminal master, a socket) inside
// the machine's outside world: what arrives is handed on as it comes, what is sent and cannot be
// written at once waits and goes out when the descriptor is writable again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/sim/outside_world.h"

namespace app {

class FdStream {
 public:
  struct Events {
    std::function<void(std::span<const std::uint8_t>)> received;
    // The other side closed or hung up, or the descriptor failed; `why` says which.  The stream
    // stops watching before it calls this.
    std::function<void(const std::string& why)> ended;
  };

  FdStream(sim::OutsideWorld& outside, Events events);
  ~FdStream();
  FdStream(const FdStream&) = delete;
  FdStream& operator=(const FdStream&) = delete;

  // Starts watching `fd` (not owned; it must outlive the attachment).
  void attach(int fd);
  // Stops watching and drops what waits to be written.
  void detach();
  bool attached() const { return fd_ >= 0; }

  // Writes what the descriptor takes now and keeps the rest; nothing when detached.
  void send(std::span<const std::uint8_t> bytes);
  std::size_t backlog() const { return outgoing_.size(); }
  // While held, nothing is read, so that the kernel's buffer fills and the writer is held back.
  void hold_input(bool held);
  // Reads and hands on whatever waits now (before a detach, so that nothing written is lost).
  void drain_input();
  // Drops what waits to be written.
  void discard_outgoing();

 private:
  void ready(short revents);
  // False when the descriptor ended (reported through `ended`).
  bool read_available();
  bool flush();
  void end(const std::string& why);
  void update_watch();

  sim::OutsideWorld& outside_;
  Events events_;
  int fd_ = -1;
  bool socket_ = true;  // until send() says otherwise
  std::optional<sim::OutsideWorld::WatchId> watch_;
  std::deque<std::uint8_t> outgoing_;
  bool input_held_ = false;
};

}  // namespace app
