/*
 * Carries bridge bytes over TCP in one of two ways. TcpClientLink dials HOST:PORT and, when an
 * attempt fails or a connection drops, tries again after kRetryPeriod by way of a one-shot
 * WallTimer whose fd is watched. TcpListenLink binds its listening socket in the constructor and,
 * once started, accepts one peer at a time. Both hand the connected socket to the inherited stream
 * and report to the Events given to start(); the watches that call back into the link are made
 * only there. Each name lookup goes through resolve(), and its addrinfo list lives in an
 * AddressList for one call.
 */
#include "app/bridge/tcp_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "app/bridge/system_failure.h"

namespace app {
namespace {

// Both failed() and the client's down handler arm the timer for this delay, and the note written
// in failed() says "2 s" to match it.
constexpr std::chrono::milliseconds kRetryPeriod{2000};

// Small writes of a terminal session go out at once rather than waiting for more.
void tune(int fd) {
  // TCP_NODELAY turns off Nagle's batching. The result is ignored, so a socket that refuses the
  // option still carries data, only with batched writes.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Host and port come back numeric, so no lookup blocks here. An IPv6 peer comes out without
// brackets, as in "::1:40312", and a getnameinfo failure gives "?".
std::string peer_name(const sockaddr_storage& address) {
  std::array<char, NI_MAXHOST> host{};
  std::array<char, NI_MAXSERV> port{};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host.data(), host.size(),
                    port.data(), port.size(), NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "?";
  return std::string(host.data()) + ":" + port.data();
}

// Owns the list that getaddrinfo fills in and frees it when the scope ends; copying is deleted so
// the list is freed once.
struct AddressList {
  addrinfo* head = nullptr;
  AddressList() = default;
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;
  ~AddressList() {
    if (head != nullptr) ::freeaddrinfo(head);
  }
};

// Looks the address up (for listening on it when `passive`); the lookup's complaint, or empty.
std::string resolve(const TcpAddress& address, bool passive, AddressList& found) {
  // AF_UNSPEC lets the lookup answer with IPv4 or IPv6; both callers use only the first entry.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  const int status = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found.head);
  return status == 0 ? std::string() : ::gai_strerror(status);
}

}  // namespace

// The split is at the last colon, so colons inside an IPv6 host stay in the host: "[::1]:8080"
// gives host "::1" and port "8080". ":80", "host:" and "host" all give nullopt, and the port is
// not checked to be a number.
std::optional<TcpAddress> parse_tcp_address(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return TcpAddress{host, text.substr(colon + 1)};
}

// ---- the connection we make ---------------------------------------------------------------------

TcpClientLink::TcpClientLink(sim::OutsideWorld& outside, TcpAddress address)
    : TcpLink(outside,
              [this](const std::string& why) {
               // This is the handler given to the base: it drops the socket, reports the link down
               // with the reason and arms the next attempt, so a client link redials on its own.
               socket_.reset();
               events_.down(why);
               retry_later();
             }),
      address_(std::move(address)) {}

// The stream lets go of the socket first, then both watches are removed, so no callback is left
// pointing at this object.
TcpClientLink::~TcpClientLink() {
  stream_.detach();
  if (pending_) outside_.unwatch(*pending_);
  if (retry_watch_) outside_.unwatch(*retry_watch_);
}

void TcpClientLink::start(Events events) {
  events_ = std::move(events);
  // This watch stays for the link's life. Each expiry is read off before connecting, so the fd
  // stops being readable.
  retry_watch_ = outside_.watch_timer(retry_.fd(), [this](short) {
    retry_.acknowledge();
    connect();
  });
  connect();
}

void TcpClientLink::connect() {
  // Disarming first keeps an already armed retry from firing while this attempt is under way.
  retry_.disarm();
  AddressList addresses;
  // Name lookup blocks; it is done only at start and at each retry, never while data moves.
  if (const std::string problem = resolve(address_, false, addresses); !problem.empty()) {
    failed(problem);
    return;
  }
  const addrinfo* a = addresses.head;
  // Only the first address is tried. The socket is non-blocking, so connect() returns at once with
  // EINPROGRESS instead of stalling the poll loop.
  socket_ = sim::FileDescriptor(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
  if (!socket_) {
    failed(std::strerror(errno));
    return;
  }
  // A connection that completes at once goes straight to connected(). pending_ is then empty, so
  // connected() has nothing to unwatch.
  if (::connect(socket_.get(), a->ai_addr, a->ai_addrlen) == 0) {
    connected(POLLOUT);
    return;
  }
  if (errno != EINPROGRESS) {
    failed(std::strerror(errno));
    return;
  }
  // A connecting socket turns writable once the attempt has finished, whether it worked or not;
  // connected() tells which.
  pending_ = outside_.watch(socket_.get(), POLLOUT, [this](short revents) { connected(revents); });
}

// The poll events are not used because POLLOUT also arrives for a refused connection; SO_ERROR
// gives the outcome, for example ECONNREFUSED, whose text goes to failed().
void TcpClientLink::connected(short /*revents*/) {
  if (pending_) outside_.unwatch(*pending_);
  pending_.reset();
  int error = 0;
  socklen_t length = sizeof error;
  ::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &length);
  if (error != 0) {
    failed(std::strerror(error));
    return;
  }
  tune(socket_.get());
  // Clearing the last failure means that a failure which returns after this connection drops is
  // told again.
  last_failure_.clear();
  stream_.attach(socket_.get());
  events_.up();
}

// Every failed attempt ends here: the socket is dropped and one retry is armed. The note is
// written only when the reason differs from the previous one, so a peer that stays down is
// reported once, not every period.
void TcpClientLink::failed(const std::string& why) {
  socket_.reset();
  if (why != last_failure_) events_.note("cannot connect to " + where() + ": " + why + "; trying again every 2 s");
  last_failure_ = why;
  retry_later();
}

void TcpClientLink::retry_later() { retry_.arm(kRetryPeriod); }

// ---- the connection we accept -------------------------------------------------------------------

TcpListenLink::TcpListenLink(sim::OutsideWorld& outside, TcpAddress address)
    : TcpLink(outside,
              [this](const std::string& why) {
               // Unlike the client, nothing is rearmed here: the listening watch stays, and
               // accept() takes the next peer.
               connection_.reset();
               events_.down(why);
             }),
      address_(std::move(address)) {
  // An empty host becomes the loopback address, so other machines cannot reach the port unless a
  // host is given.
  if (address_.host.empty()) address_.host = "127.0.0.1";
  AddressList addresses;
  if (const std::string problem = resolve(address_, true, addresses); !problem.empty())
    throw std::runtime_error("cannot listen on " + where() + ": " + problem);
  const addrinfo* a = addresses.head;
  // Every failure in this constructor throws, so a TcpListenLink that exists always has a bound,
  // listening socket.
  listener_ = sim::FileDescriptor(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
  if (!listener_) throw system_failure("cannot listen on " + where());
  // SO_REUSEADDR lets a restarted bridge bind the same port while connections from the earlier run
  // are still in TIME_WAIT.
  const int on = 1;
  ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(listener_.get(), a->ai_addr, a->ai_addrlen) != 0 || ::listen(listener_.get(), 4) != 0)
    throw system_failure("cannot listen on " + where());
  // The port really listened on: the one the system chose for port 0.
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  // sin_port and sin6_port are both in network order, hence ntohs. Port "0" thus becomes the
  // number the system picked, which where() then reports; if getsockname fails the port stays as
  // given.
  if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&bound), &length) == 0)
    address_.port = std::to_string(ntohs(bound.ss_family == AF_INET6
                                             ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                             : reinterpret_cast<const sockaddr_in&>(bound).sin_port));
}

TcpListenLink::~TcpListenLink() {
  stream_.detach();
  if (listen_watch_) outside_.unwatch(*listen_watch_);
}

std::string TcpListenLink::where() const {
  // A host containing a colon is IPv6 and gets brackets: host "::1" with port "5000" gives
  // "[::1]:5000".
  const bool v6 = address_.host.find(':') != std::string::npos;
  return (v6 ? "[" + address_.host + "]" : address_.host) + ":" + address_.port;
}

void TcpListenLink::start(Events events) {
  events_ = std::move(events);
  // The socket listens from the constructor on, but it is watched only from here, so earlier
  // callers wait in the backlog of 4.
  listen_watch_ = outside_.watch(listener_.get(), POLLIN, [this](short) { accept(); });
}

void TcpListenLink::accept() {
  sockaddr_storage from{};
  socklen_t length = sizeof from;
  sim::FileDescriptor incoming(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&from), &length,
                                    SOCK_NONBLOCK | SOCK_CLOEXEC));
  // A failed accept4, such as EAGAIN when nothing is waiting after all, is ignored; the watch
  // stays for the next caller.
  if (!incoming) return;
  // The line has one far end; a second caller is turned away rather than mixed in.
  if (stream_.attached()) {
    events_.note("turned away a second connection from " + peer_name(from) + " (one far end at a time)");
    return;
  }
  // connection_ owns the fd that the stream then uses, and the down handler resets it when the
  // stream is lost. The link is reported up only after the stream holds the fd.
  tune(incoming.get());
  connection_ = std::move(incoming);
  stream_.attach(connection_.get());
  events_.note("connection from " + peer_name(from));
  events_.up();
}

}  // namespace app
