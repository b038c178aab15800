// A null-modem cable between two adapters' connectors: each one's TX to the other's RX, RTS to the
// other's CTS, DTR to the other's DSR and DCD.
#pragma once

#include "devices/serial_adapter/line.h"

namespace devices {

class NullModemCable {
 public:
  NullModemCable(LinePort& a, LinePort& b);
  NullModemCable(const NullModemCable&) = delete;
  NullModemCable& operator=(const NullModemCable&) = delete;

  // The plug at a's connector, and the one at b's.
  LinePlug& end_a() { return end_a_; }
  LinePlug& end_b() { return end_b_; }

 private:
  // A signal goes through only while both ends are plugged in.
  class End : public LinePlug {
   public:
    End(LinePort& far, const End& other) : far_(far), other_(other) {}
    void transmitted(std::uint8_t byte, const LineFormat& format) override;
    void output_lines(bool dtr, bool rts) override;
    void plugged(bool in) override;
    bool needs_each_character_on_time() const override { return false; }
    void catch_up(sim::VTime until) override;

   private:
    LinePort& far_;
    const End& other_;
    bool in_ = false;
    std::uint8_t drives_ = 0;  // the far end's inputs that this end's adapter raises
  };
  End end_a_;
  End end_b_;
};

}  // namespace devices
