/*
 * Turns a BridgeRequest into a short log string, for example `c9:0201` for class request 9 with
 * wValue 0x0201 and no data.
 */
#include "devices/printer_bridge/bridge_request.h"

#include <cstdio>

namespace devices {

std::string describe(const BridgeRequest& request) {
  std::string text = request.class_request ? "c" : "";
  text += std::to_string(request.code);
  char hex[8];
  // Only OUT requests without data show wValue, so an IN request that returned nothing still
  // prints as `REQ<`.
  if (request.data.empty() && !request.device_to_host) {
    std::snprintf(hex, sizeof hex, ":%04X", static_cast<unsigned>(request.value));
    return text + hex;
  }
  text += request.device_to_host ? '<' : '=';
  for (const auto byte : request.data) {
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(byte));
    text += hex;
  }
  return text;
}

}  // namespace devices
