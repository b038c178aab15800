/*
 * Simulates the adapter as a usb::Device. Standard control requests are answered here, and vendor
 * requests go to the firmware and are logged once acknowledged. Data transfers reach the firmware
 * only for endpoints that the current configuration and options describe. Per-endpoint and
 * control-pipe failure settings inject stalls, errors or endless NAKs. A NAKed transfer stays
 * parked until the failure setting changes or the host gives up, and signal_ready() then nudges
 * the host to retry.
 */
#include "devices/serial_adapter/serial_adapter.h"

#include <algorithm>
#include <utility>

#include "devices/serial_adapter/queued_firmware.h"

namespace devices {
namespace {

// control() accepts only these exact values, so vendor requests to an interface or endpoint stall.
constexpr std::uint8_t kVendorToDevice = USB_REQUEST_TYPE_VENDOR | USB_REQUEST_RECIPIENT_DEVICE;
constexpr std::uint8_t kVendorFromDevice = USB_REQUEST_DIRECTION_IN | kVendorToDevice;

// Indices 0 to 2 follow the order that endpoint_count and missing_endpoint use; index 3 is the
// extra interface's endpoint. endpoints_ is indexed the same way.
constexpr std::array<std::uint8_t, 4> kEndpointAddresses{kBulkInEndpoint, kBulkOutEndpoint, kInterruptInEndpoint,
                                                        kExtraInterfaceEndpoint};

std::optional<std::size_t> endpoint_index(std::uint8_t address) {
  const auto it = std::find(kEndpointAddresses.begin(), kEndpointAddresses.end(), address);
  if (it == kEndpointAddresses.end()) return std::nullopt;
  return static_cast<std::size_t>(it - kEndpointAddresses.begin());
}

std::uint8_t pipe_endpoint(Pipe pipe) {
  switch (pipe) {
    case Pipe::BulkIn: return kBulkInEndpoint;
    case Pipe::BulkOut: return kBulkOutEndpoint;
    case Pipe::InterruptIn: return kInterruptInEndpoint;
  }
  // Reached only for a Pipe value outside its enumerators.
  return kBulkInEndpoint;
}

using usb::ack;
using usb::device_to_host;
using usb::stall;

}  // namespace

SerialAdapter::SerialAdapter(AdapterOptions options, std::unique_ptr<Firmware> firmware)
    : options_(options), firmware_(firmware ? std::move(firmware) : std::make_unique<QueuedFirmware>()) {
  // Throws std::invalid_argument for impossible options, so no adapter is built with them.
  validate(options_);
}

// ---- usb::Device ---------------------------------------------------------------------------------

void SerialAdapter::attached(usb::DeviceSignals& signals) {
  signals_ = &signals;
  firmware_->connect(signals_);
}

// Injected failure counts survive a detach; halts, parked transfers and the configuration do not.
void SerialAdapter::detached() {
  firmware_->connect(nullptr);
  signals_ = nullptr;
  configuration_ = 0;
  holding_request_ = false;
  for (auto& state : endpoints_) {
    state.halted = false;
    state.holding = false;
  }
}

usb::ControlResult SerialAdapter::control(const USB_SETUP_PACKET& setup, std::span<const std::uint8_t> out_data) {
  if ((setup.bmRequestType & USB_REQUEST_TYPE_MASK) == USB_REQUEST_TYPE_STANDARD) return usb::clipped(standard_request(setup), setup);
  if (setup.bmRequestType == kVendorToDevice || setup.bmRequestType == kVendorFromDevice) {
    return vendor_request(setup, out_data);
  }
  return stall();  // class requests, and vendor requests to an interface or endpoint
}

usb::InResult SerialAdapter::in(std::uint8_t endpoint, std::size_t max_packet) {
  // An OUT address used for IN gets Error, like an address that is not described.
  auto* state = (endpoint & USB_REQUEST_DIRECTION_IN) != 0 ? endpoint_state(endpoint) : nullptr;
  if (state == nullptr) return {usb::Handshake::Error, {}};
  if (const auto handshake = refusal(*state)) return {*handshake, {}};
  switch (endpoint) {
    case kBulkInEndpoint: return firmware_->bulk_in(max_packet);
    case kInterruptInEndpoint: return firmware_->interrupt_in(max_packet);
    default: return {};  // the extra interface's endpoint never has anything to say
  }
}

usb::Handshake SerialAdapter::out(std::uint8_t endpoint, std::span<const std::uint8_t> packet) {
  // Bulk OUT is the only endpoint that accepts data.
  auto* state = endpoint == kBulkOutEndpoint ? endpoint_state(endpoint) : nullptr;
  if (state == nullptr) return usb::Handshake::Error;
  if (const auto handshake = refusal(*state)) return *handshake;
  return firmware_->bulk_out(packet);
}

void SerialAdapter::reset_endpoint(std::uint8_t endpoint) {
  // Looks the endpoint up by address alone, so the halt clears even when the endpoint is not
  // described.
  if (const auto index = endpoint_index(endpoint)) endpoints_[*index].halted = false;
  give_up_transfer(endpoint);
}

void SerialAdapter::transfer_cancelled(std::uint8_t endpoint) { give_up_transfer(endpoint); }

// ---- state ---------------------------------------------------------------------------------------

bool SerialAdapter::halted(std::uint8_t endpoint) const {
  const auto* state = endpoint_state(endpoint);
  return state != nullptr && state->halted;
}

std::vector<VendorRequest> SerialAdapter::take_requests() { return std::exchange(requests_, {}); }

void SerialAdapter::fail_next(Pipe pipe, PipeFailure how, unsigned count) {
  const auto endpoint = pipe_endpoint(pipe);
  // pipe_endpoint always yields a listed address, so the lookup always succeeds.
  auto& state = endpoints_[*endpoint_index(endpoint)];
  state.failure = {how, count};
  // Re-arming Never with a nonzero count keeps the parked transfer parked. Example: a transfer is
  // held, then fail_next(Stall, 1) unparks it; the host's retry is stalled and the count drops to
  // 0.
  if (state.holding && (how != PipeFailure::Never || count == 0)) {
    // The transfer held back so far may go on now: let the host try it again.
    state.holding = false;
    signal_ready(endpoint);
  }
}

void SerialAdapter::fail_next_requests(PipeFailure how, unsigned count) {
  request_failure_ = {how, count};
  if (holding_request_ && (how != PipeFailure::Never || count == 0)) {
    holding_request_ = false;
    // Endpoint 0 is the control pipe.
    signal_ready(0);
  }
}

void SerialAdapter::stall_requests(RequestKind kind, bool stall_them) {
  (kind == RequestKind::Descriptor ? stall_descriptor_requests_ : stall_vendor_requests_) = stall_them;
}

SerialAdapter::EndpointState* SerialAdapter::endpoint_state(std::uint8_t endpoint) {
  return const_cast<EndpointState*>(std::as_const(*this).endpoint_state(endpoint));
}

const SerialAdapter::EndpointState* SerialAdapter::endpoint_state(std::uint8_t endpoint) const {
  const auto index = endpoint_index(endpoint);
  // Nothing exists until set_configuration picks a nonzero value. Example: with endpoint_count 2,
  // index 2 (interrupt IN) is not described and gets null.
  if (configuration_ == 0 || !index) return nullptr;
  const bool described = *index < 3 ? *index < options_.endpoint_count && options_.missing_endpoint != *index
                                     : options_.second_interface;
  return described ? &endpoints_[*index] : nullptr;
}

bool SerialAdapter::has_interface(std::uint16_t number) const {
  return configuration_ != 0 && (number == 0 || (number == 1 && options_.second_interface));
}

std::optional<usb::Handshake> SerialAdapter::refusal(EndpointState& state) {
  // A halt outranks any injected failure and does not use one up.
  if (state.halted) return usb::Handshake::Stall;
  auto& failure = state.failure;
  if (failure.count == 0) return std::nullopt;
  switch (failure.how) {
    // Never does not consume a count here; give_up_transfer() consumes it when the host abandons
    // the transfer.
    case PipeFailure::Never:
      state.holding = true;
      return usb::Handshake::Nak;
    case PipeFailure::Stall:
      --failure.count;
      return usb::Handshake::Stall;
    case PipeFailure::Error:
      --failure.count;
      return usb::Handshake::Error;
  }
  return std::nullopt;
}

// The host tries a NAKed request again only when told the control pipe is ready, which happens
// only when the failure changes; so each request that arrives is a new one and counts.
std::optional<usb::Handshake> SerialAdapter::request_refusal() {
  // Cleared first, so only the request refused just now is marked held.
  holding_request_ = false;
  auto& failure = request_failure_;
  if (failure.count == 0) return std::nullopt;
  // Unlike refusal(), every kind uses up a count, Never included.
  --failure.count;
  switch (failure.how) {
    case PipeFailure::Never:
      holding_request_ = true;
      return usb::Handshake::Nak;
    case PipeFailure::Stall: return usb::Handshake::Stall;
    case PipeFailure::Error: return usb::Handshake::Error;
  }
  return std::nullopt;
}

void SerialAdapter::give_up_transfer(std::uint8_t endpoint) {
  const auto index = endpoint_index(endpoint);
  if (!index) return;
  auto& state = endpoints_[*index];
  if (!state.holding) return;
  state.holding = false;
  // Example: Never with count 2 holds the first transfer; when the host cancels it, the count
  // drops to 1 and the next transfer is held again.
  if (state.failure.how == PipeFailure::Never && state.failure.count > 0) --state.failure.count;
  // The host parks an endpoint that NAKs; the next transfer needs a nudge to be tried at all.
  signal_ready(endpoint);
}

void SerialAdapter::signal_ready(std::uint8_t endpoint) {
  if (signals_ != nullptr) signals_->endpoint_ready(endpoint);
}

// ---- control requests ----------------------------------------------------------------------------

usb::ControlResult SerialAdapter::set_interface(const USB_SETUP_PACKET& setup) {
  // Only alternate setting 0 exists.
  if (setup.wValue != 0) return stall();
  // Selecting the (only) alternate setting again resets the interface's endpoints.
  for (const auto address : kEndpointAddresses) {
    // The extra endpoint belongs to interface 1; every other endpoint goes with any wIndex other
    // than 1.
    const bool belongs = (address == kExtraInterfaceEndpoint) == (setup.wIndex == 1);
    if (auto* state = endpoint_state(address); state != nullptr && belongs) state->halted = false;
  }
  return ack();
}

usb::ControlResult SerialAdapter::get_descriptor(const USB_SETUP_PACKET& setup) const {
  if (stall_descriptor_requests_) return stall();
  // The high byte of wValue is the descriptor type and the low byte is its index.
  const auto type = static_cast<std::uint8_t>(setup.wValue >> 8);
  const auto index = static_cast<std::uint8_t>(setup.wValue & 0xFF);
  if (type == USB_DEVICE_DESCRIPTOR_TYPE) return ack(device_descriptor(options_));
  if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE && index == 0) return ack(configuration_descriptor(options_));
  return stall();  // no strings, no other configurations
}

usb::ControlResult SerialAdapter::set_configuration(const USB_SETUP_PACKET& setup) {
  const auto value = setup.wValue & 0xFF;
  // Value 0 unconfigures the device, which makes endpoint_state() return null for every endpoint.
  if (value != 0 && value != kConfigurationValue) return stall();
  configuration_ = static_cast<std::uint8_t>(value);
  for (auto& state : endpoints_) state.halted = false;
  return ack();
}

bool* SerialAdapter::halt_flag(std::uint8_t endpoint) {
  EndpointState* state = endpoint_state(endpoint);
  // Undescribed or unconfigured endpoints have no flag to set.
  return state == nullptr ? nullptr : &state->halted;
}

usb::ControlResult SerialAdapter::vendor_request(const USB_SETUP_PACKET& setup,
                                                 std::span<const std::uint8_t> out_data) {
  // Checked before request_refusal(), so a stalled request does not use up an injected failure
  // count.
  if (stall_vendor_requests_) return stall();
  if (const auto handshake = request_refusal()) return {*handshake, {}};
  const bool in = device_to_host(setup);
  // An IN request gets no out data.
  auto result = usb::clipped(firmware_->vendor_request(setup, in ? std::span<const std::uint8_t>{} : out_data), setup);
  // Only acknowledged requests are logged: IN requests with the data returned after clipping, OUT
  // requests with the data the host sent.
  if (result.handshake == usb::Handshake::Ack) {
    requests_.push_back({setup.bRequest, in,
                         in ? result.data : std::vector<std::uint8_t>(out_data.begin(), out_data.end())});
  }
  return result;
}

}  // namespace devices
