// TCP connections as byte links: one we make to HOST:PORT (made again after it drops), or the one
// we accept on a listening port (the next is accepted after it drops).
#pragma once

#include <optional>
#include <string>

#include "app/bridge/fd_link.h"
#include "platform/sim/file_descriptor.h"
#include "app/bridge/wall_timer.h"

namespace app {

struct TcpAddress {
  std::string host;
  std::string port;
};

// "HOST:PORT" (HOST may be a bracketed IPv6 address); nullopt when either part is missing.
std::optional<TcpAddress> parse_tcp_address(const std::string& text);

// A TCP peer has no termios: it never obeys XON/XOFF (bytes pass as bytes), and it takes the
// adapter's RTS as its CTS, since holding it back loses nothing (the connection holds the rest).
class TcpLink : public FdLink {
 public:
  Flow flow() const override { return Flow{false, true}; }

 protected:
  using FdLink::FdLink;
};

class TcpClientLink : public TcpLink {
 public:
  TcpClientLink(sim::OutsideWorld& outside, TcpAddress address);
  ~TcpClientLink() override;

  void start(Events events) override;
  std::string where() const override { return address_.host + ":" + address_.port; }

 private:
  void connect();
  void connected(short revents);
  void failed(const std::string& why);
  void retry_later();

  TcpAddress address_;
  sim::FileDescriptor socket_;
  WallTimer retry_;
  std::optional<sim::OutsideWorld::WatchId> pending_;  // a connection under way
  std::optional<sim::OutsideWorld::WatchId> retry_watch_;
  std::string last_failure_;  // told once, not at every retry
};

class TcpListenLink : public TcpLink {
 public:
  // Listens on HOST:PORT (HOST 127.0.0.1 when given only a port).  Throws std::runtime_error.
  TcpListenLink(sim::OutsideWorld& outside, TcpAddress address);
  ~TcpListenLink() override;

  void start(Events events) override;
  std::string where() const override;

 private:
  void accept();

  TcpAddress address_;
  sim::FileDescriptor listener_;
  sim::FileDescriptor connection_;
  std::optional<sim::OutsideWorld::WatchId> listen_watch_;
};

}  // namespace app
