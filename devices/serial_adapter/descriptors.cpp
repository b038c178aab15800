/*
 * Builds the adapter's descriptors as raw bytes by copying descriptor structs end to end, with the
 * configuration shaped by the "lie" options in AdapterOptions. configuration_descriptor() builds
 * the interface and endpoint records first, so it knows their real count and size, and then puts a
 * configuration header in front whose wTotalLength and interface count may be falsified.
 * validate() rejects option values that no device could have.
 */
#include "devices/serial_adapter/descriptors.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "platform/usb/usb.h"

namespace devices {
namespace {

// Copies the record's in-memory bytes as they are, so the struct's layout is exactly what is sent.
template <class Record>
void append(std::vector<std::uint8_t>& bytes, const Record& record) {
  const auto* first = reinterpret_cast<const std::uint8_t*>(&record);
  bytes.insert(bytes.end(), first, first + sizeof(Record));
}

USB_INTERFACE_DESCRIPTOR interface(UCHAR number, UCHAR endpoints) {
  // Alternate setting 0, interface class 0xFF (vendor-specific), subclass and protocol 0, no
  // string.
  return {sizeof(USB_INTERFACE_DESCRIPTOR), USB_INTERFACE_DESCRIPTOR_TYPE, number, 0, endpoints, 0xFF, 0x00, 0x00, 0};
}

USB_ENDPOINT_DESCRIPTOR endpoint(UCHAR address, UCHAR type, UCHAR interval) {
  // Every endpoint reports the same 64-byte maximum packet; the interval matters only for the
  // interrupt endpoint.
  return {sizeof(USB_ENDPOINT_DESCRIPTOR), USB_ENDPOINT_DESCRIPTOR_TYPE, address, type, kDataMaxPacket, interval};
}

}  // namespace

void validate(const AdapterOptions& options) {
  if (options.endpoint_count > 3) throw std::invalid_argument("the adapter has at most 3 endpoints");
  if (options.missing_endpoint && *options.missing_endpoint > 2) {
    throw std::invalid_argument("the missing endpoint is 0 (bulk IN), 1 (bulk OUT) or 2 (interrupt IN)");
  }
  switch (options.max_packet0) {
    case 8: case 16: case 32: case 64: break;
    default: throw std::invalid_argument("control packet size must be 8, 16, 32 or 64");
  }
  if (options.interrupt_interval_ms == 0) throw std::invalid_argument("interrupt interval must be at least 1 ms");
}

std::vector<std::uint8_t> device_descriptor(const AdapterOptions& options) {
  // Device class, subclass and protocol are 0, no strings are referenced, and there is one
  // configuration.
  const USB_DEVICE_DESCRIPTOR d{sizeof(USB_DEVICE_DESCRIPTOR), USB_DEVICE_DESCRIPTOR_TYPE,
                                0x0110,  // USB 1.1
                                0x00, 0x00, 0x00, options.max_packet0, kAdapterVendorId, options.product_id,
                                0x0100,  // device release 1.00
                                0, 0, 0, 1};
  std::vector<std::uint8_t> bytes;
  append(bytes, d);
  return bytes;
}

std::vector<std::uint8_t> configuration_descriptor(const AdapterOptions& options) {
  // With wrong_endpoint_type the third endpoint keeps its interrupt address and interval but
  // claims bulk.
  const UCHAR interrupt_type = options.wrong_endpoint_type ? USB_ENDPOINT_TYPE_BULK : USB_ENDPOINT_TYPE_INTERRUPT;
  const std::array serial_endpoints{
      endpoint(kBulkInEndpoint, USB_ENDPOINT_TYPE_BULK, 0),
      endpoint(kBulkOutEndpoint, USB_ENDPOINT_TYPE_BULK, 0),
      endpoint(kInterruptInEndpoint, interrupt_type, options.interrupt_interval_ms),
  };
  std::vector<std::uint8_t> endpoints;
  UCHAR described = 0;
  // missing_endpoint compares equal only when it is set. Example: endpoint_count 3 and missing 1
  // give bulk IN and interrupt IN, so described is 2.
  for (std::size_t i = 0; i < options.endpoint_count && i < serial_endpoints.size(); ++i) {
    if (options.missing_endpoint == i) continue;
    append(endpoints, serial_endpoints[i]);
    ++described;
  }
  std::vector<std::uint8_t> body;
  // huge_counts claims 255 endpoints whatever was actually appended.
  append(body, interface(0, options.huge_counts ? UCHAR{255} : described));
  body.insert(body.end(), endpoints.begin(), endpoints.end());
  if (options.second_interface) {
    append(body, interface(1, 1));
    append(body, endpoint(kExtraInterfaceEndpoint, USB_ENDPOINT_TYPE_BULK, 0));
  }

  // With three endpoints and no second interface this is 9 + 9 + 3×7 = 39 bytes. An understatement
  // of 10 claims 29, which cuts into the endpoints. Clamping the understatement at actual keeps
  // the subtraction from going below zero.
  const auto actual = sizeof(USB_CONFIGURATION_DESCRIPTOR) + body.size();
  const USB_CONFIGURATION_DESCRIPTOR c{sizeof(USB_CONFIGURATION_DESCRIPTOR), USB_CONFIGURATION_DESCRIPTOR_TYPE,
                                       static_cast<USHORT>(actual + options.total_length_overstatement -
                                                           std::min<std::size_t>(actual, options.total_length_understatement)),
                                       static_cast<UCHAR>(options.huge_counts ? 255 : options.second_interface ? 2 : 1),
                                       kConfigurationValue, 0,
                                       0x80,  // bus powered, no remote wake-up
                                       50};   // 100 mA
  std::vector<std::uint8_t> bytes;
  append(bytes, c);
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

}  // namespace devices
