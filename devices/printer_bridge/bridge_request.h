// A vendor or class request as the bridge received and answered it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devices {

struct BridgeRequest {
  bool class_request = false;
  std::uint8_t code = 0;
  bool device_to_host = false;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::vector<std::uint8_t> data;  // sent with the request, or returned by the bridge
  bool operator==(const BridgeRequest&) const = default;
};

// `REQ=HEX` with the data sent, `REQ<HEX` with the bytes returned, `REQ:VVVV` (wValue) for one
// without data; class requests carry a `c` before REQ.  Hex digits upper case.
std::string describe(const BridgeRequest& request);

}  // namespace devices
