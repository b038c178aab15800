/*
 * Builds the byte images of the bridge's USB descriptors from BridgeOptions, bending the fields
 * BridgeDescriptorLies names. Each descriptor is filled into the platform's USB record types and
 * then copied raw into a byte vector. The configuration descriptor gathers the described settings
 * first, so that wTotalLength can be worked out from the bytes that follow it.
 */
#include "devices/printer_bridge/descriptors.h"

#include <stdexcept>
#include <string_view>

#include "platform/usb/usb.h"

namespace devices {
namespace {

constexpr UCHAR kPrinterClass = 0x07;
constexpr UCHAR kPrinterSubclass = 0x01;
// Alternate setting 0 is unidirectional, 1 bidirectional, 2 the bridge's own.
constexpr UCHAR kSettingProtocol[kBridgeAlternateSettings] = {0x01, 0x02, 0xFF};
constexpr std::uint8_t kManufacturerIndex = 1;
constexpr std::uint8_t kProductIndex = 2;
constexpr std::uint16_t kLanguageEnglishUs = 0x0409;

// Copies the record's in-memory bytes exactly as they are, sizeof(Record) of them.
template <class Record>
void append(std::vector<std::uint8_t>& bytes, const Record& record) {
  const auto* first = reinterpret_cast<const std::uint8_t*>(&record);
  bytes.insert(bytes.end(), first, first + sizeof(Record));
}

// The interrupt IN endpoint gets the fixed 4-byte packet and the configured interval; every other
// address is bulk, with the packet size from the lies and interval 0.
USB_ENDPOINT_DESCRIPTOR endpoint(UCHAR address, const BridgeOptions& options) {
  if (address == kBridgeInterruptIn) {
    return {sizeof(USB_ENDPOINT_DESCRIPTOR), USB_ENDPOINT_DESCRIPTOR_TYPE, address, USB_ENDPOINT_TYPE_INTERRUPT,
            kBridgeInterruptPacket, options.interrupt_interval_ms};
  }
  return {sizeof(USB_ENDPOINT_DESCRIPTOR), USB_ENDPOINT_DESCRIPTOR_TYPE, address, USB_ENDPOINT_TYPE_BULK,
          options.lies.bulk_max_packet, 0};
}

std::vector<std::uint8_t> string_bytes(std::string_view text) {
  // bLength counts the two header bytes plus two per character, since each char becomes one
  // UTF-16LE unit with a zero high byte; "KRL" gives bLength 8.
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(2 + 2 * text.size()), USB_STRING_DESCRIPTOR_TYPE};
  for (const char c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(0);
  }
  return bytes;
}

}  // namespace

// Only the control packet size, the interrupt interval and the number of settings are checked;
// total_length_error, device_length and bulk_max_packet may hold any value.
void validate(const BridgeOptions& options) {
  switch (options.max_packet0) {
    case 8: case 16: case 32: case 64: break;
    default: throw std::invalid_argument("control packet size must be 8, 16, 32 or 64");
  }
  if (options.interrupt_interval_ms == 0) throw std::invalid_argument("interrupt interval must be at least 1 ms");
  const auto settings = options.lies.alternate_settings;
  if (settings < 1 || settings > kBridgeAlternateSettings) {
    throw std::invalid_argument("the bridge describes 1 to 3 alternate settings");
  }
}

std::vector<std::uint8_t> bridge_endpoints(std::uint8_t setting) {
  switch (setting) {
    case 0: return {kBridgeBulkOut};
    case 1: return {kBridgeBulkOut, kBridgeBulkIn};
    case 2: return {kBridgeBulkOut, kBridgeBulkIn, kBridgeInterruptIn};
    default: return {};
  }
}

std::vector<std::uint8_t> bridge_device_descriptor(const BridgeOptions& options) {
  // Only bLength can lie here: the vector always holds the whole record. Class, subclass and
  // protocol are zero, which leaves them to the interface, and the device reports one
  // configuration.
  const USB_DEVICE_DESCRIPTOR d{options.lies.device_length, USB_DEVICE_DESCRIPTOR_TYPE,
                                0x0110,  // USB 1.1
                                0x00, 0x00, 0x00, options.max_packet0, kBridgeVendorId, kBridgeProductId,
                                0x0100,  // device release 1.00
                                kManufacturerIndex, kProductIndex, 0, 1};
  std::vector<std::uint8_t> bytes;
  append(bytes, d);
  return bytes;
}

std::vector<std::uint8_t> bridge_configuration_descriptor(const BridgeOptions& options) {
  std::vector<std::uint8_t> body;
  for (std::uint8_t setting = 0; setting < options.lies.alternate_settings; ++setting) {
    auto endpoints = bridge_endpoints(setting);
    // The swap only affects settings 1 and 2, because setting 0 lists its bulk OUT endpoint alone.
    if (options.lies.bulk_in_first && endpoints.size() > 1) std::swap(endpoints[0], endpoints[1]);
    const USB_INTERFACE_DESCRIPTOR i{sizeof(USB_INTERFACE_DESCRIPTOR), USB_INTERFACE_DESCRIPTOR_TYPE, 0, setting,
                                     static_cast<UCHAR>(endpoints.size()), kPrinterClass, kPrinterSubclass,
                                     kSettingProtocol[setting], 0};
    append(body, i);
    for (const auto address : endpoints) append(body, endpoint(address, options));
  }
  // wTotalLength is the real byte count plus total_length_error, cast to USHORT, so an error of -4
  // claims four bytes fewer than actually follow.
  const auto actual = static_cast<int>(sizeof(USB_CONFIGURATION_DESCRIPTOR) + body.size());
  const USB_CONFIGURATION_DESCRIPTOR c{sizeof(USB_CONFIGURATION_DESCRIPTOR), USB_CONFIGURATION_DESCRIPTOR_TYPE,
                                       static_cast<USHORT>(actual + options.lies.total_length_error), 1,
                                       kBridgeConfigurationValue, 0,
                                       0x80,  // bus powered, no remote wake-up
                                       50};   // 100 mA
  std::vector<std::uint8_t> bytes;
  append(bytes, c);
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

std::optional<std::vector<std::uint8_t>> bridge_string_descriptor(std::uint8_t index) {
  switch (index) {
    // The language list holds one LANGID, low byte first; indices 1 and 2 are the only strings,
    // and the device descriptor names no serial string.
    case 0: return std::vector<std::uint8_t>{4, USB_STRING_DESCRIPTOR_TYPE, kLanguageEnglishUs & 0xFF, kLanguageEnglishUs >> 8};
    case kManufacturerIndex: return string_bytes(kBridgeManufacturer);
    case kProductIndex: return string_bytes(kBridgeProduct);
    default: return std::nullopt;
  }
}

}  // namespace devices
