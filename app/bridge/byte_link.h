// One end of a bridge to the world outside the machine: a program on a pseudo-terminal, a TCP
// connection.  It comes and goes (a program opens and closes the terminal, a connection drops),
// and says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace app {

class ByteLink {
 public:
  struct Events {
    std::function<void()> up;                            // someone is there now
    std::function<void(const std::string& why)> down;    // they went away
    std::function<void(std::span<const std::uint8_t>)> received;
    std::function<void(const std::string& what)> note;   // something worth telling the user
  };

  virtual ~ByteLink() = default;
  virtual void start(Events events) = 0;
  // Where programs find it: "/dev/pts/4", "127.0.0.1:5000".
  virtual std::string where() const = 0;
  virtual bool is_up() const = 0;
  // Sent when up (what cannot be written at once waits); dropped when down.
  virtual void send(std::span<const std::uint8_t> bytes) = 0;
  virtual std::size_t backlog() const = 0;
  // Holds back reading, so that the writer on the other side is held back too.
  virtual void hold_input(bool held) = 0;

  // The flow control the one on the other side asked for, as the far end of a serial line: XON and
  // XOFF it obeys, and whether it takes the adapter's RTS as its CTS.
  struct Flow {
    bool xon_xoff = false;
    bool rts_as_cts = false;
    bool operator==(const Flow&) const = default;
  };
  virtual Flow flow() const = 0;
};

}  // namespace app
