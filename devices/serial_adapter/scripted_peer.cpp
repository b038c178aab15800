/*
 * A LinePlug that plays a far-end device on the simulated clock. start_next() is the only way
 * sending begins, and every change that could unblock it calls it. It schedules finish_character()
 * one character time ahead, which delivers the byte and calls start_next() again. While the
 * adapter has no baud, a retry every 10 ms takes that place. Either pending piece of work blocks a
 * new start, so at most one character is ever in flight.
 */
#include "devices/serial_adapter/scripted_peer.h"

#include <utility>

namespace devices {
namespace {

constexpr sim::VTime kBaudRetryPeriod = sim::milliseconds(10);

}  // namespace

ScriptedPeer::~ScriptedPeer() { cancel_work(); }

void ScriptedPeer::transmitted(std::uint8_t byte, const LineFormat& format) {
  // Compares the framing the character was sent with against the adapter's framing at the moment
  // it arrives.
  if (!arrives_intact(format, port_.format())) {
    ++framing_errors_;  // the adapter changed its framing under the character
    return;
  }
  // Recorded before the flow-control check, so XON and XOFF show up in take_received().
  received_.push_back(byte);
  if (receive_listener_) receive_listener_();
  if (!honours_xon_xoff_) return;
  if (byte == kXoff) {
    xoff_received_ = true;
  } else if (byte == kXon) {
    xoff_received_ = false;
    start_next();
  }
}

// Only RTS can hold sending; DTR is ignored.
void ScriptedPeer::output_lines(bool /*dtr*/, bool rts) {
  adapter_rts_ = rts;
  start_next();
}

// Pulling the plug cuts the character in flight; it goes out again, whole, once plugged back.  A
// new connection starts without the old one's XOFF or modem outputs.
void ScriptedPeer::plugged(bool in) {
  plugged_ = in;
  if (in) {
    port_.set_input_lines(lines_);
    start_next();
    return;
  }
  // sending_ is put back at the front so the byte order is kept when it goes out again.
  if (in_flight_) outgoing_.push_front(sending_);
  cancel_work();
  xoff_received_ = false;
  adapter_rts_ = false;
}

void ScriptedPeer::send(std::span<const std::uint8_t> bytes) {
  outgoing_.insert(outgoing_.end(), bytes.begin(), bytes.end());
  start_next();
}

std::vector<std::uint8_t> ScriptedPeer::take_received() { return std::exchange(received_, {}); }

void ScriptedPeer::set_lines(std::uint8_t lines) {
  lines_ = lines;
  if (plugged_) port_.set_input_lines(lines_);
}

void ScriptedPeer::set_honours(bool xon_xoff, bool rts) {
  // An XOFF seen while ignoring XON/XOFF holds nothing later.
  if (!honours_xon_xoff_ || !xon_xoff) xoff_received_ = false;
  honours_xon_xoff_ = xon_xoff;
  honours_rts_ = rts;
  start_next();
}

bool ScriptedPeer::held() const { return (honours_xon_xoff_ && xoff_received_) || (honours_rts_ && !adapter_rts_); }

void ScriptedPeer::start_next() {
  // A pending finish or baud retry also returns here, so repeated calls never schedule twice.
  if (!plugged_ || in_flight_ || baud_retry_ || outgoing_.empty() || held()) return;
  auto& scheduler = sim::Scheduler::current();
  // The format is captured at the start, so the character is delivered as framed then even if the
  // adapter changes settings mid-character.
  sending_format_ = port_.format();
  if (sending_format_.baud == 0) {
    baud_retry_ = scheduler.at(scheduler.now() + kBaudRetryPeriod, [this] {
      baud_retry_.reset();
      start_next();
    });
    return;
  }
  sending_ = outgoing_.front();
  outgoing_.pop_front();
  in_flight_ = scheduler.at(scheduler.now() + character_time(sending_format_), [this] { finish_character(); });
}

void ScriptedPeer::finish_character() {
  // Cleared first, or start_next() would see a character still in flight and stop.
  in_flight_.reset();
  port_.receive(sending_, sending_format_);
  start_next();
}

void ScriptedPeer::cancel_work() {
  // With no scheduler left, the ids are simply dropped.
  if (sim::Scheduler::exists()) {
    auto& scheduler = sim::Scheduler::current();
    if (in_flight_) scheduler.cancel(*in_flight_);
    if (baud_retry_) scheduler.cancel(*baud_retry_);
  }
  in_flight_.reset();
  baud_retry_.reset();
}

}  // namespace devices
