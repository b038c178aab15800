#include "devices/serial_adapter/uart_firmware.h"

#include <algorithm>
#include <array>
#include <utility>

#include "devices/serial_adapter/descriptors.h"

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

}  // namespace

UartFirmware::~UartFirmware() {
  if (sim::Scheduler::exists()) {
    auto& scheduler = sim::Scheduler::current();
    if (character_work_) scheduler.cancel(*character_work_);
    if (xon_reminder_) scheduler.cancel(*xon_reminder_);
  }
  if (plug_ != nullptr) plug_->plugged(false);
}

usb::ControlResult UartFirmware::vendor_request(const USB_SETUP_PACKET& setup, std::span<const std::uint8_t> data) {
  if (!well_formed(setup, data)) return stall();
  switch (setup.bRequest) {
    case kVendorGetModemStatus: {
      // Reading the register clears its delta bits, as on a 16550.
      const std::uint8_t status = msr_;
      msr_ &= static_cast<std::uint8_t>(~kDeltas);
      return {usb::Handshake::Ack, {status}};
    }
    case kVendorSetDivisor:
      divisor_ = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                 static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
      start_transmitter();  // a line that had no baud may move now
      break;
    case kVendorSetLineControl:
      lcr_ = data[0];
      start_transmitter();  // the end of a break lets the line move again
      break;
    case kVendorSendChar:
      immediate_.push_back(data[0]);
      start_transmitter();
      break;
    case kVendorSetModemControl:
      set_modem_control(data[0]);
      break;
  }
  return {};
}

usb::InResult UartFirmware::bulk_in(std::size_t max_packet) {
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
  if (packet.size() > transmit_.room()) {
    out_nakked_ = true;
    return usb::Handshake::Nak;
  }
  const bool alone = packet.size() == 1;
  for (const std::uint8_t byte : packet) transmit_.push({byte, alone});
  start_transmitter();
  if (!output_stopped_ && transmit_.room() < kDataMaxPacket) {
    output_stopped_ = true;
    report(kMessageStopOutput);
  }
  return usb::Handshake::Ack;
}

// Messages are two bytes, well within any interrupt packet the adapter describes.
usb::InResult UartFirmware::interrupt_in(std::size_t) {
  if (messages_.empty()) return {};
  const Message message = messages_.front();
  messages_.pop_front();
  return {usb::Handshake::Ack, {message.byte, message.type}};
}

std::uint32_t UartFirmware::baud() const { return divisor_ == 0 ? 0 : kUartBaseClock / divisor_; }

LineFormat UartFirmware::format() const {
  LineFormat format;
  format.baud = baud();
  format.data_bits = static_cast<std::uint8_t>(5 + (lcr_ & 0x03));
  if ((lcr_ & 0x08) == 0) {
    format.parity = 'N';
  } else if ((lcr_ & 0x20) != 0) {
    format.parity = (lcr_ & 0x10) != 0 ? 'S' : 'M';  // stick parity: the bit is fixed, the inverse of "even"
  } else {
    format.parity = (lcr_ & 0x10) != 0 ? 'E' : 'O';
  }
  if ((lcr_ & 0x04) == 0) {
    format.stop_half_bits = 2;
  } else {
    format.stop_half_bits = (lcr_ & 0x03) == 0 ? 3 : 4;  // five data bits get one and a half
  }
  return format;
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
  LinePlug* const old = std::exchange(plug_, plug);
  if (old != nullptr) {
    old->plugged(false);
    set_line_status(0);  // whatever drove the inputs is gone
  }
  if (plug_ != nullptr) {
    plug_->plugged(true);
    plug_->output_lines(dtr(), rts());
  }
}

LinePort& UartFirmware::line_port() { return port_; }

void UartFirmware::set_modem_control(std::uint8_t mcr) {
  const bool dtr_before = dtr();
  const bool rts_before = rts();
  mcr_ = mcr;
  if (plug_ != nullptr && (dtr() != dtr_before || rts() != rts_before)) plug_->output_lines(dtr(), rts());
}

void UartFirmware::set_line_status(std::uint8_t lines) {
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
  messages_.push_back({byte, type});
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
    send_message(type, byte);
  } else if (type == kMessageModemStatus) {
    waiting->byte = byte;
  } else {
    messages_.erase(waiting);
    messages_.push_back(message);
  }
}

// ---- the data path -------------------------------------------------------------------------------

std::size_t UartFirmware::transmit_pending() const { return immediate_.size() + transmit_.size(); }
std::size_t UartFirmware::receive_pending() const { return receive_.size(); }
std::uint64_t UartFirmware::overruns() const { return overruns_; }
std::uint64_t UartFirmware::framing_errors() const { return framing_errors_; }

void UartFirmware::receive(std::uint8_t byte, const LineFormat& line) {
  if (!arrives_intact(line, format())) {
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

void UartFirmware::start_transmitter() {
  if (character_work_ || baud() == 0 || break_on()) return;
  if (!immediate_.empty()) {
    shifting_ = {immediate_.front(), true};
    immediate_.pop_front();
  } else if (!transmit_.empty()) {
    shifting_ = transmit_.pop();
    took_from_transmit_buffer();
  } else {
    return;
  }
  shifting_format_ = format();
  auto& scheduler = sim::Scheduler::current();
  character_work_ = scheduler.at(scheduler.now() + character_time(shifting_format_), [this] { finish_character(); });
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

void UartFirmware::finish_character() {
  character_work_.reset();
  // The host sends XOFF when its own receive queue fills, and XON only when asked; keep asking
  // until an XON has gone out, so that the far end is never held for good.  The asking starts
  // only once the XOFF is on its way to the far end, so that an XON cannot overtake it.
  if (shifting_.alone && shifting_.byte == kXoff && !xon_reminder_) {
    remind_host_of_xon();
  } else if (shifting_.alone && shifting_.byte == kXon && xon_reminder_) {
    sim::Scheduler::current().cancel(*xon_reminder_);
    xon_reminder_.reset();
  }
  if (plug_ != nullptr) plug_->transmitted(shifting_.byte, shifting_format_);  // else lost on the open connector
  start_transmitter();
}

// Schedules itself every period; asks only while the firmware's own receive buffer does not need
// the far end held.
void UartFirmware::remind_host_of_xon() {
  auto& scheduler = sim::Scheduler::current();
  xon_reminder_ = scheduler.at(scheduler.now() + kXonReminderPeriod, [this] {
    if (receive_.size() <= kReceiveLowMark) report(kMessageSendXon);
    remind_host_of_xon();
  });
}

}  // namespace devices
