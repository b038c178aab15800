/*
 * Derives the line's timing and its matching rule from a LineFormat: how long one framed character
 * lasts, whether a receiver samples it correctly, and which modem inputs a crossed wiring drives.
 */
#include "devices/serial_adapter/line.h"

#include "devices/serial_adapter/control_protocol.h"

namespace devices {

sim::VTime character_time(const LineFormat& format) {
  if (format.baud == 0) return 0;
  // Counted in half bits so that one and a half stop bits stay exact.
  const std::int64_t parity_bits = format.parity == 'N' ? 0 : 1;
  // At 8N1 this is 2×(1+8+0)+2 = 20 half bits, ten whole bits.
  const std::int64_t half_bits = 2 * (1 + format.data_bits + parity_bits) + format.stop_half_bits;
  const std::int64_t numerator = half_bits * sim::kTicksPerSecond;
  const std::int64_t denominator = 2 * static_cast<std::int64_t>(format.baud);
  // Division that rounds up. At 9600 baud, 20·kTicksPerSecond/19200 is kTicksPerSecond/960,
  // rounded up.
  return (numerator + denominator - 1) / denominator;
}

bool arrives_intact(const LineFormat& sent, const LineFormat& receiver) {
  return sent.baud == receiver.baud && sent.data_bits == receiver.data_bits &&
         sent.parity == receiver.parity;
}

std::uint8_t crossed_lines(bool dtr, bool rts) {
  return static_cast<std::uint8_t>((rts ? kMsrCts : 0) | (dtr ? kMsrDsr | kMsrDcd : 0));
}

}  // namespace devices
