// The standard requests as a device model answers them (GET_STATUS, CLEAR_FEATURE and SET_FEATURE
// for an endpoint's halt, SET_ADDRESS, GET_DESCRIPTOR, GET_CONFIGURATION, SET_CONFIGURATION,
// GET_INTERFACE, SET_INTERFACE): the checks of direction, recipient and feature that every device
// makes alike, and the status and halt of its endpoints.  What differs from one device to another
// comes from the hooks.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/usb/device.h"

namespace usb {

ControlResult ack(std::vector<std::uint8_t> data = {});
ControlResult stall();
bool device_to_host(const USB_SETUP_PACKET& setup);
// What the host reads of a control transfer's answer: at most wLength bytes of an IN data stage,
// and nothing of a failed request or an OUT one.
ControlResult clipped(ControlResult result, const USB_SETUP_PACKET& setup);

class StandardRequests {
 public:
  // A request whose type bits say standard.  Anything else the device does not support stalls.
  ControlResult standard_request(const USB_SETUP_PACKET& setup);

 protected:
  ~StandardRequests() = default;

  virtual ControlResult get_descriptor(const USB_SETUP_PACKET& setup) const = 0;
  virtual ControlResult set_configuration(const USB_SETUP_PACKET& setup) = 0;
  // Called only for an interface of the current configuration (has_interface).
  virtual ControlResult set_interface(const USB_SETUP_PACKET& setup) = 0;
  virtual std::uint8_t configuration_value() const = 0;
  // Whether `number` names an interface of the current configuration (none while unconfigured).
  virtual bool has_interface(std::uint16_t number) const = 0;
  virtual std::uint8_t alternate_setting(std::uint16_t interface) const = 0;
  // The halt flag of an endpoint (other than endpoint 0) of the current setting; null for none.
  virtual bool* halt_flag(std::uint8_t endpoint) = 0;

 private:
  ControlResult get_status(const USB_SETUP_PACKET& setup);
  ControlResult endpoint_feature(const USB_SETUP_PACKET& setup, bool halt);
};

}  // namespace usb
