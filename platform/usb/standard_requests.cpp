/*
 * Answers the standard control requests for a device model. standard_request checks each request's
 * direction and recipient, and then either stalls it or passes it to a private helper or to a
 * virtual hook of the derived model. get_status and endpoint_feature work on the endpoint halt
 * flags that halt_flag gives, and clipped trims an answer to what the host reads.
 */
#include "platform/usb/standard_requests.h"

#include <utility>

namespace usb {

ControlResult ack(std::vector<std::uint8_t> data) { return {Handshake::Ack, std::move(data)}; }
ControlResult stall() { return {Handshake::Stall, {}}; }
bool device_to_host(const USB_SETUP_PACKET& setup) { return (setup.bmRequestType & USB_REQUEST_DIRECTION_IN) != 0; }

// For example, an Ack carrying 18 bytes with wLength 8 keeps 8 bytes; a Stall, or any answer to an
// OUT request, loses its data, and a shorter answer is kept whole.
ControlResult clipped(ControlResult result, const USB_SETUP_PACKET& setup) {
  if (result.handshake != Handshake::Ack || !device_to_host(setup)) {
    result.data.clear();
  } else if (result.data.size() > setup.wLength) {
    result.data.resize(setup.wLength);
  }
  return result;
}

ControlResult StandardRequests::standard_request(const USB_SETUP_PACKET& setup) {
  const auto recipient = setup.bmRequestType & USB_REQUEST_RECIPIENT_MASK;
  const bool in = device_to_host(setup);
  const bool to_device = recipient == USB_REQUEST_RECIPIENT_DEVICE;
  // Requiring has_interface here makes GET_INTERFACE and SET_INTERFACE stall while unconfigured or
  // for an unknown interface, which is what lets set_interface assume a valid one.
  const bool to_interface = recipient == USB_REQUEST_RECIPIENT_INTERFACE && has_interface(setup.wIndex);
  switch (setup.bRequest) {
    case USB_REQUEST_GET_STATUS:
      return in ? get_status(setup) : stall();
    case USB_REQUEST_CLEAR_FEATURE:
    case USB_REQUEST_SET_FEATURE:
      // Only the endpoint halt feature is accepted; device or interface features, other feature
      // selectors and the IN direction all stall.
      if (in || recipient != USB_REQUEST_RECIPIENT_ENDPOINT || setup.wValue != USB_FEATURE_ENDPOINT_HALT) return stall();
      return endpoint_feature(setup, setup.bRequest == USB_REQUEST_SET_FEATURE);
    case USB_REQUEST_SET_ADDRESS:
      // Addresses 0 to 127 are acknowledged and 128 stalls; the address is not stored here.
      return !in && to_device && setup.wValue <= 127 ? ack() : stall();
    case USB_REQUEST_GET_DESCRIPTOR:
      return in && to_device ? get_descriptor(setup) : stall();
    case USB_REQUEST_GET_CONFIGURATION:
      return in && to_device ? ack({configuration_value()}) : stall();
    case USB_REQUEST_SET_CONFIGURATION:
      return !in && to_device ? set_configuration(setup) : stall();
    case USB_REQUEST_GET_INTERFACE:
      return in && to_interface ? ack({alternate_setting(setup.wIndex)}) : stall();
    case USB_REQUEST_SET_INTERFACE:
      return !in && to_interface ? set_interface(setup) : stall();
    default:
      return stall();
  }
}

ControlResult StandardRequests::get_status(const USB_SETUP_PACKET& setup) {
  switch (setup.bmRequestType & USB_REQUEST_RECIPIENT_MASK) {
    case USB_REQUEST_RECIPIENT_DEVICE:
      return ack({0, 0});  // bus powered, no remote wake-up
    case USB_REQUEST_RECIPIENT_INTERFACE:
      return has_interface(setup.wIndex) ? ack({0, 0}) : stall();
    case USB_REQUEST_RECIPIENT_ENDPOINT: {
      const auto endpoint = static_cast<std::uint8_t>(setup.wIndex & 0xFF);
      // Masking off the direction bit treats 0x00 and 0x80 alike, so endpoint 0 is reported as not
      // halted without asking halt_flag.
      if ((endpoint & 0x7F) == 0) return ack({0, 0});
      const bool* halted = halt_flag(endpoint);
      if (halted == nullptr) return stall();
      return ack({static_cast<std::uint8_t>(*halted ? 1 : 0), 0});
    }
    default:
      return stall();
  }
}

ControlResult StandardRequests::endpoint_feature(const USB_SETUP_PACKET& setup, bool halt) {
  // Endpoint 0 gets no special case here, so halt_flag's answer alone decides between ack and
  // stall.
  bool* halted = halt_flag(static_cast<std::uint8_t>(setup.wIndex & 0xFF));
  if (halted == nullptr) return stall();
  *halted = halt;
  return ack();
}

}  // namespace usb
