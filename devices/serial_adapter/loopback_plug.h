// A loopback plug: the adapter hears itself.  TX is wired to RX, RTS to CTS, DTR to DSR and DCD.
#pragma once

#include "devices/serial_adapter/line.h"

namespace devices {

class LoopbackPlug : public LinePlug {
 public:
  explicit LoopbackPlug(LinePort& port) : port_(port) {}
  void transmitted(std::uint8_t byte, const LineFormat& format) override;
  void output_lines(bool dtr, bool rts) override;
  // The adapter hears itself: it hands itself what it sent, in order.
  bool needs_each_character_on_time() const override { return false; }

 private:
  LinePort& port_;
};

}  // namespace devices
