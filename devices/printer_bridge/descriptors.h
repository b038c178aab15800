// The bridge's USB descriptors (one configuration, one printer-class interface with three
// alternate settings, string descriptors), and the ways they can be told to lie.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace devices {

inline constexpr std::uint16_t kBridgeVendorId = 0x0C9E;
inline constexpr std::uint16_t kBridgeProductId = 0x0300;

inline constexpr std::uint8_t kBridgeBulkOut = 0x01;
inline constexpr std::uint8_t kBridgeBulkIn = 0x82;
inline constexpr std::uint8_t kBridgeInterruptIn = 0x83;
inline constexpr std::uint16_t kBridgeMaxPacket = 64;
inline constexpr std::uint8_t kBridgeInterruptPacket = 4;
inline constexpr std::uint8_t kBridgeConfigurationValue = 1;
inline constexpr std::uint8_t kBridgeAlternateSettings = 3;

inline constexpr char kBridgeManufacturer[] = "KRL";
inline constexpr char kBridgeProduct[] = "USB-IEEE 1284 Bridge";

struct BridgeDescriptorLies {
  // wTotalLength claims this many bytes more (or, negative, fewer) than the device sends.
  int total_length_error = 0;
  // The device descriptor's bLength (18 when honest).
  std::uint8_t device_length = 18;
  // Only the first N alternate settings are described, 1 to 3.
  std::uint8_t alternate_settings = kBridgeAlternateSettings;
  // Each alternate setting lists its bulk IN endpoint before bulk OUT.
  bool bulk_in_first = false;
  // The bulk endpoints' wMaxPacketSize.
  std::uint16_t bulk_max_packet = kBridgeMaxPacket;
};

struct BridgeOptions {
  std::uint8_t max_packet0 = 8;  // 8, 16, 32 or 64
  std::uint8_t interrupt_interval_ms = 1;
  BridgeDescriptorLies lies;
};

// Throws std::invalid_argument for options no device could have.
void validate(const BridgeOptions& options);

std::vector<std::uint8_t> bridge_device_descriptor(const BridgeOptions& options);
// The whole configuration as the device sends it: configuration, interface settings, endpoints.
std::vector<std::uint8_t> bridge_configuration_descriptor(const BridgeOptions& options);
// String descriptor `index` (0: the language list); nullopt when there is none.
std::optional<std::vector<std::uint8_t>> bridge_string_descriptor(std::uint8_t index);

// The endpoints alternate setting `setting` has, in the order it lists them (honestly).
std::vector<std::uint8_t> bridge_endpoints(std::uint8_t setting);

}  // namespace devices
