/*
 * Wires the adapter to itself: each finished character goes straight back into its own receiver,
 * and its outputs come back as its inputs.
 */
#include "devices/serial_adapter/loopback_plug.h"

namespace devices {

void LoopbackPlug::transmitted(std::uint8_t byte, const LineFormat& format) { port_.receive(byte, format); }

void LoopbackPlug::output_lines(bool dtr, bool rts) { port_.set_input_lines(crossed_lines(dtr, rts)); }

}  // namespace devices
