/*
 * Puts a USB face on the parallel port: control requests go to the standard handler, or through
 * the control fault plan to the class or vendor handlers, and the class and vendor ones are logged
 * in requests_. Bulk OUT packets go whole into the port's forward FIFO, and bulk IN drains the
 * reverse FIFO. Interrupt IN answers only when the status register differs from the last one it
 * reported. An endpoint that NAKs is marked waiting, and port callbacks or fault-plan timers later
 * reach signal_ready, which clears the mark and tells the host through DeviceSignals.
 */
#include "devices/printer_bridge/printer_bridge.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "devices/printer/printer.h"

namespace devices {
namespace {

// The order is the slot order of endpoints_: 0 bulk OUT, 1 bulk IN, 2 interrupt IN. An alternate
// setting with fewer endpoints hides the trailing slots (see endpoint_state).
constexpr std::array<std::uint8_t, 3> kEndpointAddresses{kBridgeBulkOut, kBridgeBulkIn, kBridgeInterruptIn};
// Standard USB bmRequestType encodings: 0xA1 is device-to-host, class, interface; 0x21 is the
// host-to-device counterpart.
constexpr std::uint8_t kClassInterfaceIn = 0xA1;
constexpr std::uint8_t kClassInterfaceOut = 0x21;
// SOFT_RESET as the bridge's own driver sends it (class, recipient "other").
constexpr std::uint8_t kClassOtherOut = 0x23;
// Vendor requests must be addressed to the device; the IN form adds only the direction bit.
constexpr std::uint8_t kVendorOut = USB_REQUEST_TYPE_VENDOR | USB_REQUEST_RECIPIENT_DEVICE;
constexpr std::uint8_t kVendorIn = USB_REQUEST_DIRECTION_IN | kVendorOut;
// GET_PORT_STATUS passes only these status-register bits; the rest read as zero.
constexpr std::uint8_t kPortStatusLines = 0x38;  // PError, Select, nFault

std::optional<std::size_t> endpoint_index(std::uint8_t address) {
  const auto it = std::find(kEndpointAddresses.begin(), kEndpointAddresses.end(), address);
  if (it == kEndpointAddresses.end()) return std::nullopt;
  return static_cast<std::size_t>(it - kEndpointAddresses.begin());
}

// Control has no data endpoint. Both callers handle Control before they get here, and 0 is also
// the number signal_ready uses for the control pipe.
std::uint8_t pipe_endpoint(BridgePipe pipe) {
  switch (pipe) {
    case BridgePipe::BulkOut: return kBridgeBulkOut;
    case BridgePipe::BulkIn: return kBridgeBulkIn;
    case BridgePipe::InterruptIn: return kBridgeInterruptIn;
    case BridgePipe::Control: break;
  }
  return 0;
}

using usb::ack;
using usb::device_to_host;
using usb::stall;

// Only called when the verdict is not Proceed, so the Ack fallback is not reached from this file.
usb::Handshake handshake_of(FaultPlan::Verdict verdict) {
  switch (verdict) {
    case FaultPlan::Verdict::Nak: return usb::Handshake::Nak;
    case FaultPlan::Verdict::Stall: return usb::Handshake::Stall;
    case FaultPlan::Verdict::Error: return usb::Handshake::Error;
    case FaultPlan::Verdict::Proceed: break;
  }
  return usb::Handshake::Ack;
}

// Without a running scheduler the fault plans see time 0.
sim::VTime clock_now() { return sim::Scheduler::exists() ? sim::Scheduler::current().now() : 0; }

}  // namespace

// validate throws std::invalid_argument before any port callback is installed. Bulk IN is woken
// only if the host is already waiting and its fault plan is not holding it, so a planned NAK run
// is not cut short.
PrinterBridge::PrinterBridge(BridgeOptions options) : options_(options) {
  validate(options_);
  port_.on_room([this] { signal_ready(kBridgeBulkOut); });
  port_.on_lines_changed([this] { interrupt_check(); });
  port_.on_reverse_data([this] {
    if (auto* state = endpoint_state(kBridgeBulkIn); state != nullptr && state->waiting && !state->faults.holding()) {
      signal_ready(kBridgeBulkIn);
    }
  });
}

void PrinterBridge::connect_printer(Printer* printer) {
  printer_ = printer;
  port_.connect(printer);
}

// The timers capture this, so pending ones must not fire after destruction; with no scheduler
// there is nothing to cancel.
PrinterBridge::~PrinterBridge() {
  if (!sim::Scheduler::exists()) return;
  for (const auto id : timers_) sim::Scheduler::current().cancel(id);
}

// ---- usb::Device ---------------------------------------------------------------------------------

void PrinterBridge::attached(usb::DeviceSignals& signals) {
  // A baseline, so that the interrupt pipe stays quiet until the status actually changes after
  // attach.
  signals_ = &signals;
  reported_status_ = port_.status();
}

// Dropping the configuration hides every endpoint, and giving up the fault plans means a later
// attach starts without leftover failures.
void PrinterBridge::detached() {
  signals_ = nullptr;
  configuration_ = 0;
  alternate_setting_ = 0;
  for (auto& state : endpoints_) {
    state.halted = false;
    state.waiting = false;
    state.faults.give_up();
  }
}

// vanish_at_next_request_ is one-shot: that request gets Error and the bridge is gone, so every
// later request also gets Error.
usb::ControlResult PrinterBridge::control(const USB_SETUP_PACKET& setup, std::span<const std::uint8_t> out_data) {
  if (vanished_) return {usb::Handshake::Error, {}};
  if (std::exchange(vanish_at_next_request_, false)) {
    vanish();
    return {usb::Handshake::Error, {}};
  }
  return usb::clipped((setup.bmRequestType & USB_REQUEST_TYPE_MASK) == USB_REQUEST_TYPE_STANDARD
                          ? standard_request(setup)
                          : answer_request(setup, out_data),
                      setup);
}

// Only IN-direction addresses get endpoint state here; an OUT address answers Error. limit is the
// smaller of the host's packet size and any planned cut, e.g. max_packet 64 and cut 2 give 2.
usb::InResult PrinterBridge::in(std::uint8_t endpoint, std::size_t max_packet) {
  auto* state = (endpoint & USB_ENDPOINT_DIRECTION_MASK) != 0 ? endpoint_state(endpoint) : nullptr;
  if (vanished_ || state == nullptr) return {usb::Handshake::Error, {}};
  std::optional<std::size_t> cut;
  if (const auto handshake = refusal(endpoint, *state, cut)) return {*handshake, {}};
  const std::size_t limit = std::min(max_packet, cut.value_or(max_packet));
  std::vector<std::uint8_t> data;
  if (endpoint == kBridgeBulkIn) {
    data = port_.take_reverse(limit);
  } else {
    const auto image = port_.registers();
    // reported_status_ is updated even when limit trims the four bytes, so a trimmed report is not
    // repeated.
    if (!reported_status_ || image.status != *reported_status_) {
      reported_status_ = image.status;
      data = {image.status, image.control, image.ecr, image.bridge_control};
      data.resize(std::min(data.size(), limit));
    }
  }
  // With a planned cut an empty result is sent as a zero-length ACK rather than a NAK.
  if (data.empty() && !cut) {
    state->waiting = true;
    return {usb::Handshake::Nak, {}};
  }
  // The bytes were already taken from the reverse FIFO, so a packet that triggers the vanishing
  // loses them.
  if (vanishing(*state, data.size())) return {usb::Handshake::Error, {}};
  return {usb::Handshake::Ack, std::move(data)};
}

usb::Handshake PrinterBridge::out(std::uint8_t endpoint, std::span<const std::uint8_t> packet) {
  auto* state = endpoint == kBridgeBulkOut ? endpoint_state(endpoint) : nullptr;
  if (vanished_ || state == nullptr) return usb::Handshake::Error;
  std::optional<std::size_t> cut;
  if (const auto handshake = refusal(endpoint, *state, cut)) return *handshake;
  // Checked before accept, so a packet that would pass the vanish point never reaches the FIFO.
  // E.g. with 100 left, a 64-byte packet leaves 36, and the next 64-byte packet gets Error and
  // vanishes the bridge.
  if (state->vanish_after && packet.size() > *state->vanish_after) {
    vanishing(*state, packet.size());
    return usb::Handshake::Error;
  }
  // accept takes all or nothing. After a refusal the port's on_room callback signals bulk OUT once
  // half the FIFO is free, and bytes count toward vanishing only once accepted.
  if (!port_.accept(packet)) {
    state->waiting = true;
    return usb::Handshake::Nak;
  }
  vanishing(*state, packet.size());
  return usb::Handshake::Ack;
}

// Clearing a halt does not reach the host by itself; the host is nudged only when give_up reports
// true.
void PrinterBridge::reset_endpoint(std::uint8_t endpoint) {
  if (auto* state = endpoint_state(endpoint)) {
    state->halted = false;
    if (state->faults.give_up()) signal_ready(endpoint);
  }
}

void PrinterBridge::transfer_cancelled(std::uint8_t endpoint) {
  // The host parks an endpoint that NAKs; the next transfer needs a nudge to be tried at all.
  if (auto* state = endpoint_state(endpoint); state != nullptr && state->faults.give_up()) signal_ready(endpoint);
}

// ---- state ---------------------------------------------------------------------------------------

bool PrinterBridge::halted(std::uint8_t endpoint) const {
  const auto* state = endpoint_state(endpoint);
  return state != nullptr && state->halted;
}

std::vector<BridgeRequest> PrinterBridge::take_requests() { return std::exchange(requests_, {}); }

PrinterBridge::EndpointState* PrinterBridge::endpoint_state(std::uint8_t endpoint) {
  // Shares the lookup with the const overload below.
  return const_cast<EndpointState*>(std::as_const(*this).endpoint_state(endpoint));
}

// Only the endpoints of the selected alternate setting exist.
const PrinterBridge::EndpointState* PrinterBridge::endpoint_state(std::uint8_t endpoint) const {
  const auto index = endpoint_index(endpoint);
  // Null when unconfigured, for an unknown address, or for a slot beyond what the current
  // alternate setting has.
  if (configuration_ == 0 || !index || *index >= bridge_endpoints(alternate_setting_).size()) return nullptr;
  return &endpoints_[*index];
}

// ---- misbehaviour --------------------------------------------------------------------------------

void PrinterBridge::fail_next(BridgePipe pipe, const FailurePlan& plan, RequestMatch match) {
  // A control plan applies only to class and vendor requests that fit match; standard requests
  // never consume it.
  if (pipe == BridgePipe::Control) {
    request_match_ = match;
    if (request_faults_.set(plan)) signal_ready(0);
    return;
  }
  if (pipe == BridgePipe::BulkOut && plan.how == BridgeFailure::Short) {
    throw std::invalid_argument("bulk OUT cannot answer short");
  }
  const auto endpoint = pipe_endpoint(pipe);
  // pipe_endpoint returns one of the three listed addresses for any non-Control pipe, so the index
  // lookup always succeeds.
  if (endpoints_[*endpoint_index(endpoint)].faults.set(plan)) signal_ready(endpoint);
}

void PrinterBridge::vanish_after(BridgePipe pipe, std::size_t bytes) {
  if (pipe == BridgePipe::Control) {
    vanish_at_next_request_ = true;
    return;
  }
  // Replaces any earlier count on that pipe rather than adding to it.
  endpoints_[*endpoint_index(pipe_endpoint(pipe))].vanish_after = bytes;
}

std::optional<usb::Handshake> PrinterBridge::refusal(std::uint8_t endpoint, EndpointState& state,
                                                     std::optional<std::size_t>& cut) {
  // A halt wins before the fault plan is consulted, so a stalled packet does not use up a planned
  // failure.
  if (state.halted) return usb::Handshake::Stall;
  const auto decision = state.faults.next(clock_now());
  // A plan that answers later (ready_at) gets a timer that signals the endpoint at that time.
  if (decision.ready_at) signal_at(*decision.ready_at, endpoint);
  if (decision.verdict == FaultPlan::Verdict::Nak) state.waiting = true;
  if (decision.verdict != FaultPlan::Verdict::Proceed) return handshake_of(decision.verdict);
  cut = decision.cut;
  return std::nullopt;
}

// Counts a packet towards a planned vanishing: one that would carry the pipe past the planned
// point is never answered, the bridge is gone instead (true).
bool PrinterBridge::vanishing(EndpointState& state, std::size_t bytes) {
  // Zero-length packets never count. A packet exactly equal to the remainder passes and leaves 0,
  // so the next non-empty packet vanishes the bridge.
  if (!state.vanish_after || bytes == 0) return false;
  if (bytes <= *state.vanish_after) {
    *state.vanish_after -= bytes;
    return false;
  }
  state.vanish_after.reset();
  vanish();
  return true;
}

void PrinterBridge::vanish() {
  vanished_ = true;
  if (on_vanish_) on_vanish_();
}

void PrinterBridge::signal_ready(std::uint8_t endpoint) {
  // Endpoint 0 has no state. A data endpoint that does not exist in the current setting is not
  // signalled at all.
  if (endpoint != 0) {
    auto* state = endpoint_state(endpoint);
    if (state == nullptr) return;
    state->waiting = false;
  }
  if (signals_ != nullptr) signals_->endpoint_ready(endpoint);
}

void PrinterBridge::signal_at(sim::VTime when, std::uint8_t endpoint) {
  if (!sim::Scheduler::exists()) return;
  auto& scheduler = sim::Scheduler::current();
  // Finished timers are pruned first so the list holds only pending work.
  std::erase_if(timers_, [&scheduler](sim::WorkId id) { return !scheduler.pending(id); });
  timers_.push_back(scheduler.at(when, [this, endpoint] { signal_ready(endpoint); }));
}

void PrinterBridge::interrupt_check() {
  auto* state = endpoint_state(kBridgeInterruptIn);
  if (state == nullptr || !state->waiting || state->faults.holding()) return;
  // Uses the same comparison as in(), so a signal is sent only when the next interrupt IN would
  // carry data.
  if (!reported_status_ || port_.status() != *reported_status_) signal_ready(kBridgeInterruptIn);
}

// ---- standard requests ---------------------------------------------------------------------------

usb::ControlResult PrinterBridge::get_descriptor(const USB_SETUP_PACKET& setup) const {
  // wValue holds the descriptor type in its high byte and the index in its low byte. Only
  // configuration index 0 exists, and an unknown string index stalls.
  const auto type = static_cast<std::uint8_t>(setup.wValue >> 8);
  const auto index = static_cast<std::uint8_t>(setup.wValue & 0xFF);
  if (type == USB_DEVICE_DESCRIPTOR_TYPE) return ack(bridge_device_descriptor(options_));
  if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE && index == 0) return ack(bridge_configuration_descriptor(options_));
  if (type == USB_STRING_DESCRIPTOR_TYPE) {
    if (auto text = bridge_string_descriptor(index)) return ack(std::move(*text));
  }
  return stall();
}

usb::ControlResult PrinterBridge::set_configuration(const USB_SETUP_PACKET& setup) {
  const auto value = setup.wValue & 0xFF;
  // Value 0 unconfigures, which hides every endpoint. Either value clears halts and resets the
  // status baseline.
  if (value != 0 && value != kBridgeConfigurationValue) return stall();
  configuration_ = static_cast<std::uint8_t>(value);
  alternate_setting_ = 0;
  for (auto& state : endpoints_) state.halted = false;
  reported_status_ = port_.status();
  return ack();
}

usb::ControlResult PrinterBridge::set_interface(const USB_SETUP_PACKET& setup) {
  // The allowed count comes from options_.lies. Waiting is cleared too, since the endpoint set may
  // have changed.
  if (setup.wValue >= options_.lies.alternate_settings) return stall();
  alternate_setting_ = static_cast<std::uint8_t>(setup.wValue);
  for (auto& state : endpoints_) {
    state.halted = false;
    state.waiting = false;
  }
  return ack();
}

// Lets the standard-request base set or clear halts; null tells it the endpoint does not exist.
bool* PrinterBridge::halt_flag(std::uint8_t endpoint) {
  EndpointState* state = endpoint_state(endpoint);
  return state == nullptr ? nullptr : &state->halted;
}

// ---- class and vendor requests -------------------------------------------------------------------

usb::ControlResult PrinterBridge::answer_request(const USB_SETUP_PACKET& setup, std::span<const std::uint8_t> out_data) {
  const auto type = setup.bmRequestType & USB_REQUEST_TYPE_MASK;
  const bool is_class = type == USB_REQUEST_TYPE_CLASS;
  if (!is_class && type != USB_REQUEST_TYPE_VENDOR) return stall();
  // Kind Any matches both types; Vendor or Class must match is_class. An empty code matches any
  // bRequest.
  const bool matches = (request_match_.kind == RequestMatch::Kind::Any ||
                        is_class == (request_match_.kind == RequestMatch::Kind::Class)) &&
                       (!request_match_.code || *request_match_.code == setup.bRequest);
  std::optional<std::size_t> cut;
  if (matches) {
    const auto decision = request_faults_.next(clock_now());
    if (decision.ready_at) signal_at(*decision.ready_at, 0);
    if (decision.verdict != FaultPlan::Verdict::Proceed) return {handshake_of(decision.verdict), {}};
    cut = decision.cut;
  }
  auto result = is_class ? class_request(setup) : vendor_request(setup, out_data);
  // A planned cut on a request that NAKs (a device-ID read still running) is reported back to the
  // plan as unanswered.
  if (result.handshake == usb::Handshake::Nak && cut) request_faults_.not_answered();
  if (result.handshake != usb::Handshake::Ack) return result;
  const bool in = device_to_host(setup);
  // Trimmed first to wLength, then to the cut; e.g. reading registers with wLength 7 and cut 3
  // returns 3 bytes. The log keeps the trimmed IN data, or the OUT data as sent.
  if (in && result.data.size() > setup.wLength) result.data.resize(setup.wLength);
  if (in && cut && result.data.size() > *cut) result.data.resize(*cut);
  requests_.push_back({is_class, setup.bRequest, in, setup.wValue, setup.wIndex,
                       in ? result.data : std::vector<std::uint8_t>(out_data.begin(), out_data.end())});
  return result;
}

usb::ControlResult PrinterBridge::class_request(const USB_SETUP_PACKET& setup) {
  // The printer class addresses interface 0 in wIndex's high byte (the low byte names the
  // alternate setting).
  if (configuration_ == 0) return stall();
  switch (setup.bRequest) {
    case kGetDeviceId: {
      if (setup.bmRequestType != kClassInterfaceIn || (setup.wIndex >> 8) != 0) return stall();
      return get_device_id();
    }
    case kGetPortStatus:
      if (setup.bmRequestType != kClassInterfaceIn || (setup.wIndex >> 8) != 0) return stall();
      return ack({static_cast<std::uint8_t>(port_.status() & kPortStatusLines)});
    case kSoftReset:
      // SOFT_RESET is taken either as recipient "other" (0x23) or as an interface request (0x21).
      if (setup.bmRequestType != kClassOtherOut && setup.bmRequestType != kClassInterfaceOut) return stall();
      soft_reset();
      return ack();
    default:
      return stall();
  }
}

// The ID comes from the printer over the cable in nibble mode, which takes a while: the request
// is NAKed until the read is done, and stalls when the printer is not idle in compatibility mode
// or does not answer in time.
usb::ControlResult PrinterBridge::get_device_id() {
  auto& reader = port_.device_id_reader();
  // Idle starts the nibble read and NAKs, and its completion signals the control pipe so the host
  // retries. Done hands over the result. Failed resets the reader so the next request starts a
  // fresh read.
  switch (reader.state()) {
    case DeviceIdReader::State::Idle:
      if (!port_.start_device_id([this] { signal_ready(0); })) return stall();
      return {usb::Handshake::Nak, {}};
    case DeviceIdReader::State::Running:
      return {usb::Handshake::Nak, {}};
    case DeviceIdReader::State::Done:
      return ack(reader.take_result());
    case DeviceIdReader::State::Failed:
      reader.reset();
      return stall();
  }
  return stall();
}

// Everything back to its power-on state except the configuration: FIFOs emptied, halts cleared,
// registers as at power-on (control 0xCC on the lines).
void PrinterBridge::soft_reset() {
  // Waiting marks, fault plans and the configuration stay as they are.
  for (auto& state : endpoints_) state.halted = false;
  port_.reset();
}

usb::ControlResult PrinterBridge::vendor_request(const USB_SETUP_PACKET& setup, std::span<const std::uint8_t> out_data) {
  const bool in = device_to_host(setup);
  // The exact vendor/device bmRequestType with a matching direction is required.
  if (setup.bmRequestType != (in ? kVendorIn : kVendorOut)) return stall();
  switch (setup.bRequest) {
    case kReadRegisters: {
      if (!in) return stall();
      const auto bytes = port_.registers().bytes();
      return ack({bytes.begin(), bytes.end()});
    }
    case kWriteRegister:
      if (in) return stall();
      // wValue's high byte names the register and its low byte the value; e.g. 0x0604 writes 0x04
      // to register 6, the extended control register.
      return port_.write(static_cast<std::uint8_t>(setup.wValue >> 8), static_cast<std::uint8_t>(setup.wValue & 0xFF))
                 ? ack()
                 : stall();
    case kSequencerStatus: {
      if (!in) return stall();
      // Four bytes: the loaded flag, the program length little-endian, then 0; e.g. 300 bytes
      // gives 1, 0x2C, 0x01, 0.
      const auto length = sequencer_.program.size();
      return ack({static_cast<std::uint8_t>(sequencer_.loaded ? 1 : 0), static_cast<std::uint8_t>(length & 0xFF),
                  static_cast<std::uint8_t>((length >> 8) & 0xFF), 0});
    }
    case kSequencerLoad:
      if (in) return stall();
      // A load replaces everything, including the program; abort below clears only the flag.
      sequencer_ = {true, setup.wValue, setup.wIndex, {out_data.begin(), out_data.end()}};
      return ack();
    case kSequencerAbort:
      if (in) return stall();
      sequencer_.loaded = false;
      return ack();
    case kEepromLoad:
      // wValue is the byte offset. A write ending exactly at byte 512 is allowed, while offset 500
      // with 20 bytes (520) stalls.
      if (in || setup.wValue + out_data.size() > eeprom_.size()) return stall();
      std::copy(out_data.begin(), out_data.end(), eeprom_.begin() + setup.wValue);
      return ack();
    default:
      return stall();
  }
}

}  // namespace devices
