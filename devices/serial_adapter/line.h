// The serial line behind an adapter's connector: how characters are framed and timed on it, and
// the two faces that meet at the connector (the adapter's UART and whatever is plugged in).
#pragma once

#include <cstdint>

#include "platform/sim/time.h"

namespace devices {

// The software flow-control characters.
inline constexpr std::uint8_t kXon = 0x11;
inline constexpr std::uint8_t kXoff = 0x13;

// How characters are framed on a line.  A character arrives intact only when both ends agree.
struct LineFormat {
  std::uint32_t baud = 0;  // 0: no rate set yet, nothing moves
  std::uint8_t data_bits = 8;  // 5 to 8
  char parity = 'N';  // N, O, E, M (mark) or S (space)
  std::uint8_t stop_half_bits = 2;  // 2: one stop bit, 3: one and a half, 4: two
  bool operator==(const LineFormat&) const = default;
};

// The time one character occupies the line: start bit, data bits, parity bit and stop bits at the
// format's baud (0 when the baud is 0).  Rounded up to the clock's 100 ns unit.
sim::VTime character_time(const LineFormat& format);

// Whether a character sent as `sent` is sampled correctly by a receiver set to `receiver`: the
// baud, the data bits and the parity must agree.  A receiver checks only the first stop bit, so
// the number of stop bits the sender adds does not matter.
bool arrives_intact(const LineFormat& sent, const LineFormat& receiver);

// The modem inputs that a DTR and an RTS output drive through the wiring of a loopback plug or a
// null-modem cable: RTS to CTS, DTR to DSR and DCD.
std::uint8_t crossed_lines(bool dtr, bool rts);

// The adapter's side of the connector, as the thing plugged into it sees it.
class LinePort {
 public:
  virtual ~LinePort() = default;
  // A character has arrived complete at the receiver, framed as `format` says.
  virtual void receive(std::uint8_t byte, const LineFormat& format) = 0;
  // The modem lines the adapter sees (kMsrCts, kMsrDsr, kMsrRi, kMsrDcd; other bits ignored).
  virtual void set_input_lines(std::uint8_t lines) = 0;
  // The framing the adapter's UART is set to now.
  virtual LineFormat format() const = 0;
  // The adapter's transmitter hands over every character that ended by `until` (never later than
  // now) and has not been handed over yet.
  virtual void catch_up(sim::VTime until) = 0;
};

// What plugs into an adapter's connector: a loopback plug, one end of a null-modem cable, a
// scripted peer.
class LinePlug {
 public:
  virtual ~LinePlug() = default;
  // The adapter has finished sending a character, framed as `format` says.
  virtual void transmitted(std::uint8_t byte, const LineFormat& format) = 0;
  // The adapter's modem control outputs changed; also called with the present outputs when the
  // plug goes in.
  virtual void output_lines(bool dtr, bool rts) = 0;
  // The plug went into the connector, or was pulled out of it.
  virtual void plugged(bool /*in*/) {}
  // Whether the plug must hear each character at the moment it ends, because it times or answers
  // characters.  Otherwise the adapter may hand over several at once, after they ended: before
  // the next USB frame can look, and whenever the plug's far side looks (see catch_up()).
  virtual bool needs_each_character_on_time() const { return true; }
  // Whatever sends to the adapter through this plug hands over every character that ended by
  // `until`.  Called by the adapter before anything looks at it, so that it sees its line as it
  // is now.
  virtual void catch_up(sim::VTime /*until*/) {}
};

}  // namespace devices
