#include "devices/serial_adapter/uart_firmware.h"

#include <algorithm>
#include <array>
#include <utility>

#include "devices/serial_adapter/descriptors.h"
#include "platform/usb/host_controller.h"

namespace devices {
namespace {

constexpr std::uint8_t kLines = kMsrCts | kMsrDsr | kMsrRi | kMsrDcd;
constexpr std::uint8_t kDeltas = kMsrDeltaCts | kMsrDeltaDsr | kMsrTrailingRi | kMsrDeltaDcd;

// The host is told to stop sending once less than one packet fits, and to go on once the transmit
// buffer is half empty again.
constexpr std::size_t kTransmitRestart = 128;
// The host is asked to hold the far end off (XOFF) at the high mark, and to let it go on (XON)
// once the receive buffer is down to the low mark.
constexpr std::size_t kReceiveHighMark = 192;
constexpr std::size_t kReceiveLowMark = 64;
// How often the host is reminded to send XON while its XOFF holds the far end.
constexpr sim::VTime kXonReminderPeriod = sim::milliseconds(50);

// The shape of each request the firmware knows; anything else is refused with a stall, as the
// real firmware does.
struct RequestShape {
  std::uint8_t code;
  bool device_to_host;
  std::uint16_t length;
};
constexpr std::array<RequestShape, 5> kRequests{{
    {kVendorGetModemStatus, true, 1},
    {kVendorSetDivisor, false, 4},
    {kVendorSetLineControl, false, 1},
    {kVendorSendChar, false, 1},
    {kVendorSetModemControl, false, 1},
}};

bool well_formed(const USB_SETUP_PACKET& setup, std::span<const std::uint8_t> data) {
  const bool in = (setup.bmRequestType & USB_REQUEST_DIRECTION_IN) != 0;
  const auto shape = std::find_if(kRequests.begin(), kRequests.end(),
                                  [&](const RequestShape& s) { return s.code == setup.bRequest; });
  return shape != kRequests.end() && shape->device_to_host == in && setup.wLength == shape->length &&
         setup.wValue == 0 && setup.wIndex == 0 && (in || data.size() == shape->length);
}

usb::ControlResult stall() { return {usb::Handshake::Stall, {}}; }

LineFormat framing_of(std::uint32_t divisor, std::uint8_t lcr) {
  LineFormat format;
  format.baud = divisor == 0 ? 0 : kUartBaseClock / divisor;
  format.data_bits = static_cast<std::uint8_t>(5 + (lcr & 0x03));
  if ((lcr & 0x08) == 0) {
    format.parity = 'N';
  } else if ((lcr & 0x20) != 0) {
    format.parity = (lcr & 0x10) != 0 ? 'S' : 'M';  // stick parity: the bit is fixed, the inverse of "even"
  } else {
    format.parity = (lcr & 0x10) != 0 ? 'E' : 'O';
  }
  if ((lcr & 0x04) == 0) {
    format.stop_half_bits = 2;
  } else {
    format.stop_half_bits = (lcr & 0x03) == 0 ? 3 : 4;  // five data bits get one and a half
  }
  return format;
}

}  // namespace

UartFirmware::UartFirmware() { set_format(divisor_, lcr_); }

// What the line finished since anything last looked is lost with the firmware; a connector that
// lets go of its plug first (see plug()) hands it all over.
UartFirmware::~UartFirmware() {
  if (sim::Scheduler::exists()) {
    auto& scheduler = sim::Scheduler::current();
    if (wake_up_) scheduler.cancel(*wake_up_);
    if (xon_reminder_) scheduler.cancel(*xon_reminder_);
  }
  if (plug_ != nullptr) plug_->plugged(false);
}

usb::ControlResult UartFirmware::vendor_request(const USB_SETUP_PACKET& setup, std::span<const std::uint8_t> data) {
  if (!well_formed(setup, data)) return stall();
  bring_line_up_to_now();
  switch (setup.bRequest) {
    case kVendorGetModemStatus: {
      // Reading the register clears its delta bits, as on a 16550.
      const std::uint8_t status = msr_;
      msr_ &= static_cast<std::uint8_t>(~kDeltas);
      return {usb::Handshake::Ack, {status}};
    }
    case kVendorSetDivisor:
      set_format(static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                     static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24,
                 lcr_);
      transmitter_may_move();  // a line that had no baud may move now
      break;
    case kVendorSetLineControl:
      set_format(divisor_, data[0]);
      transmitter_may_move();  // the end of a break lets the line move again
      break;
    case kVendorSendChar:
      immediate_.push_back(data[0]);
      transmitter_may_move();
      break;
    case kVendorSetModemControl:
      set_modem_control(data[0]);
      break;
  }
  return {};
}

usb::InResult UartFirmware::bulk_in(std::size_t max_packet) {
  bring_line_up_to_now();
  if (receive_.empty()) return {};
  usb::InResult result{usb::Handshake::Ack, {}};
  result.data.resize(std::min(max_packet, receive_.size()));
  for (auto& byte : result.data) byte = receive_.pop();
  if (xoff_requested_ && receive_.size() <= kReceiveLowMark) {
    xoff_requested_ = false;
    report(kMessageSendXon);
  }
  return result;
}

// A packet is taken whole or not at all, so the host's transfer simply waits while the line
// catches up.
usb::Handshake UartFirmware::bulk_out(std::span<const std::uint8_t> packet) {
  bring_line_up_to_now();
  if (packet.size() > transmit_.room()) {
    out_nakked_ = true;
    return usb::Handshake::Nak;
  }
  const bool alone = packet.size() == 1;
  for (const std::uint8_t byte : packet) transmit_.push({byte, alone});
  transmitter_may_move();
  if (!output_stopped_ && transmit_.room() < kDataMaxPacket) {
    output_stopped_ = true;
    report(kMessageStopOutput);
  }
  return usb::Handshake::Ack;
}

// Messages are two bytes, well within any interrupt packet the adapter describes.
usb::InResult UartFirmware::interrupt_in(std::size_t) {
  bring_line_up_to_now();
  if (messages_.empty()) return {};
  const Message message = messages_.front();
  messages_.pop_front();
  return {usb::Handshake::Ack, {message.byte, message.type}};
}

void UartFirmware::set_format(std::uint32_t divisor, std::uint8_t lcr) {
  divisor_ = divisor;
  lcr_ = lcr;
  format_ = framing_of(divisor, lcr);
  character_time_ = character_time(format_);
}

std::string UartFirmware::framing() const {
  const LineFormat line = format();
  std::string text = std::to_string(line.data_bits);
  text += line.parity;
  text += line.stop_half_bits == 2 ? "1" : line.stop_half_bits == 3 ? "1.5" : "2";
  return text;
}

// ---- the line side -------------------------------------------------------------------------------

void UartFirmware::plug(LinePlug* plug) {
  if (plug == plug_) return;
  bring_line_up_to_now();  // the old plug hears what ended while it was in
  LinePlug* const old = std::exchange(plug_, plug);
  if (old != nullptr) {
    old->plugged(false);
    set_line_status(0);  // whatever drove the inputs is gone
  }
  if (plug_ != nullptr) {
    plug_->plugged(true);
    plug_->output_lines(dtr(), rts());
  }
  plan_wake_up();  // the new plug may want each character on time
}

LinePort& UartFirmware::line_port() { return port_; }

void UartFirmware::set_modem_control(std::uint8_t mcr) {
  const bool dtr_before = dtr();
  const bool rts_before = rts();
  mcr_ = mcr;
  if (plug_ != nullptr && (dtr() != dtr_before || rts() != rts_before)) plug_->output_lines(dtr(), rts());
}

void UartFirmware::set_line_status(std::uint8_t lines) {
  bring_line_up_to_now();
  const auto before = static_cast<std::uint8_t>(msr_ & kLines);
  const auto now = static_cast<std::uint8_t>(lines & kLines);
  if (now == before) return;
  // Each delta bit sits four places below its line; ring indicator counts only when it goes off.
  const auto changed = static_cast<std::uint8_t>(before ^ now);
  const auto ring_ended = static_cast<std::uint8_t>(before & ~now & kMsrRi);
  const auto deltas = static_cast<std::uint8_t>(((changed & (kMsrCts | kMsrDsr | kMsrDcd)) | ring_ended) >> 4);
  msr_ = static_cast<std::uint8_t>(now | (msr_ & kDeltas) | deltas);
  report(kMessageModemStatus, msr_);
}

void UartFirmware::send_message(std::uint8_t type, std::uint8_t byte) {
  bring_line_up_to_now();
  queue_message({byte, type});
}

void UartFirmware::queue_message(const Message& message) {
  messages_.push_back(message);
  endpoint_ready(kInterruptInEndpoint);
}

// While nothing polls the pipe (a closed port, or a far adapter that no host reads) reports must
// not pile up, or the next change would reach the host only after all the stale ones.  The newest
// modem status carries every delta since the last read, so it replaces the one waiting, in place.
// Any other report already waiting moves to the back rather than going twice: the host then hears
// the latest of stop and start, or of XOFF and XON, last.
void UartFirmware::report(std::uint8_t type, std::uint8_t byte) {
  const Message message{byte, type};
  const auto waiting = std::find_if(messages_.begin(), messages_.end(), [&](const Message& m) {
    return type == kMessageModemStatus ? m.type == kMessageModemStatus : m == message;
  });
  if (waiting == messages_.end()) {
    queue_message(message);
  } else if (type == kMessageModemStatus) {
    waiting->byte = byte;
  } else {
    messages_.erase(waiting);
    messages_.push_back(message);
  }
}

// ---- the data path -------------------------------------------------------------------------------

std::size_t UartFirmware::transmit_pending() const {
  bring_line_up_to_now();
  return immediate_.size() + transmit_.size();
}

std::size_t UartFirmware::receive_pending() const {
  bring_line_up_to_now();
  return receive_.size();
}

std::uint64_t UartFirmware::overruns() const {
  bring_line_up_to_now();
  return overruns_;
}

std::uint64_t UartFirmware::framing_errors() const {
  bring_line_up_to_now();
  return framing_errors_;
}

// A character arrives from the line at the moment it ended, whether its sender hands it over then
// or later: a late sender first brought this firmware up to that moment (see catch_up()).
void UartFirmware::receive(std::uint8_t byte, const LineFormat& line) {
  if (!arrives_intact(line, format_)) {
    // The receiver samples garbage.  A parity error is lost with the rest: the protocol has no
    // way to tell the host of a line error, so the character simply never arrives.
    ++framing_errors_;
    return;
  }
  if (receive_.full()) {
    ++overruns_;
    return;
  }
  const bool was_empty = receive_.empty();
  receive_.push(static_cast<std::uint8_t>(byte & ((1u << line.data_bits) - 1)));
  if (was_empty) endpoint_ready(kBulkInEndpoint);
  if (!xoff_requested_ && receive_.size() >= kReceiveHighMark) {
    xoff_requested_ = true;
    report(kMessageSendXoff);
  }
}

// ---- the transmitter -----------------------------------------------------------------------------

// Work due now runs before the threads due now.  Dispatch-level work running at the very moment a
// character ends was planned before that character started (a USB frame a frame ahead, an XON
// reminder a period ahead), so it comes first and sees only the characters that ended before this
// moment.  Threads, and the host driving the machine, come after all work due now and see also
// those that end at this moment.
void UartFirmware::bring_line_up_to_now() {
  const auto& scheduler = sim::Scheduler::current();
  const bool dispatch_work = scheduler.current_thread() == sim::kNoThread && scheduler.irql() >= sim::Irql::Dispatch;
  const sim::VTime until = scheduler.now() - (dispatch_work ? 1 : 0);
  if (plug_ != nullptr) plug_->catch_up(until);
  catch_up(until);
}

void UartFirmware::catch_up(sim::VTime until) {
  if (catching_up_ || !shifting_now_ || shifting_ends_ > until) return;
  catching_up_ = true;
  while (shifting_now_ && shifting_ends_ <= until) {
    const sim::VTime end = shifting_ends_;
    if (plug_ != nullptr) plug_->catch_up(end);
    finish_character(end);
  }
  catching_up_ = false;
  // Moving along the schedule keeps to the plan: a wake-up still ahead of the character on the
  // line is the one planned for the rest of its frame.
  if (wake_up_ && shifting_now_ && shifting_ends_ <= wake_up_at_) return;
  plan_wake_up();
}

void UartFirmware::transmitter_may_move() {
  start_transmitter(sim::Scheduler::current().now());
  plan_wake_up();
}

void UartFirmware::start_transmitter(sim::VTime when) {
  if (shifting_now_ || format_.baud == 0 || break_on()) return;
  if (!immediate_.empty()) {
    shifting_ = {immediate_.front(), true};
    immediate_.pop_front();
  } else if (!transmit_.empty()) {
    shifting_ = transmit_.pop();
    took_from_transmit_buffer();
  } else {
    return;
  }
  shifting_now_ = true;
  shifting_format_ = format_;
  shifting_ends_ = when + character_time_;
}

void UartFirmware::took_from_transmit_buffer() {
  if (out_nakked_ && transmit_.room() >= kDataMaxPacket) {
    out_nakked_ = false;
    endpoint_ready(kBulkOutEndpoint);
  }
  if (output_stopped_ && transmit_.size() <= kTransmitRestart) {
    output_stopped_ = false;
    report(kMessageStartOutput);
  }
}

void UartFirmware::finish_character(sim::VTime when) {
  shifting_now_ = false;
  // The host sends XOFF when its own receive queue fills, and XON only when asked; keep asking
  // until an XON has gone out, so that the far end is never held for good.  The asking starts
  // only once the XOFF is on its way to the far end, so that an XON cannot overtake it.
  if (shifting_.alone && shifting_.byte == kXoff && !xon_owed_) {
    xon_owed_ = true;
    remind_host_of_xon(when);
  } else if (shifting_.alone && shifting_.byte == kXon && xon_owed_) {
    xon_owed_ = false;
    if (xon_reminder_) sim::Scheduler::current().cancel(*xon_reminder_);
    xon_reminder_.reset();
  }
  if (plug_ != nullptr) plug_->transmitted(shifting_.byte, shifting_format_);  // else lost on the open connector
  start_transmitter(when);
}

// The host sees the adapter only at its 1 ms frames, so characters ending inside one frame are
// handed over together, just before the frame ends; a character ending on a frame's edge goes on
// its own, at that moment.
void UartFirmware::plan_wake_up() {
  auto& scheduler = sim::Scheduler::current();
  if (!shifting_now_) {
    if (wake_up_) scheduler.cancel(*wake_up_);
    wake_up_.reset();
    return;
  }
  const sim::VTime when = wake_up_time();
  if (wake_up_ && wake_up_at_ == when) return;
  if (wake_up_) scheduler.cancel(*wake_up_);
  wake_up_at_ = when;
  wake_up_ = scheduler.at(when, [this] {
    wake_up_.reset();
    catch_up(sim::Scheduler::current().now());
    plan_wake_up();
  });
}

sim::VTime UartFirmware::wake_up_time() const {
  constexpr sim::VTime kFrame = usb::HostController::kFrame;
  const sim::VTime first = shifting_ends_;
  const bool alone = (plug_ != nullptr && plug_->needs_each_character_on_time()) || first % kFrame == 0 ||
                     format_.baud == 0 || break_on();
  if (alone) return first;
  const sim::VTime frame_ends = (first / kFrame + 1) * kFrame;
  const auto waiting = static_cast<sim::VTime>(immediate_.size() + transmit_.size());
  return first + std::min(waiting, (frame_ends - 1 - first) / character_time_) * character_time_;
}

// Schedules itself every period from `from`; asks only while the firmware's own receive buffer
// does not need the far end held.
void UartFirmware::remind_host_of_xon(sim::VTime from) {
  xon_reminder_ = sim::Scheduler::current().at(from + kXonReminderPeriod, [this] {
    xon_reminder_.reset();
    bring_line_up_to_now();
    if (!xon_owed_ || xon_reminder_) return;  // an XON went out meanwhile (and perhaps a new XOFF)
    if (receive_.size() <= kReceiveLowMark) report(kMessageSendXon);
    remind_host_of_xon(sim::Scheduler::current().now());
  });
}

}  // namespace devices
