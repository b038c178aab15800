#include "devices/serial_adapter/null_modem_cable.h"

namespace devices {

NullModemCable::NullModemCable(LinePort& a, LinePort& b) : end_a_(b, end_b_), end_b_(a, end_a_) {}

void NullModemCable::End::transmitted(std::uint8_t byte, const LineFormat& format) {
  if (other_.in_) far_.receive(byte, format);
}

void NullModemCable::End::catch_up(sim::VTime until) {
  if (other_.in_) far_.catch_up(until);
}

void NullModemCable::End::output_lines(bool dtr, bool rts) {
  drives_ = crossed_lines(dtr, rts);
  if (other_.in_) far_.set_input_lines(drives_);
}

// Going in, this end's adapter sees what the far one drives.  Going out, the far adapter loses what
// this end's drove (this end's adapter clears its own inputs itself).
void NullModemCable::End::plugged(bool in) {
  in_ = in;
  if (!other_.in_) return;
  if (in) {
    other_.far_.set_input_lines(other_.drives_);
  } else {
    drives_ = 0;
    far_.set_input_lines(0);
  }
}

}  // namespace devices
