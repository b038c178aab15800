/*
 * Reads the bridge's descriptors through the BridgeTest fixture's control path and checks them
 * byte by byte: the device descriptor, the configuration walked into its interface settings and
 * their endpoints, the string descriptors, and which endpoints answer in each alternate setting.
 * The last test builds descriptors from BridgeOptions lies, checks each lie in the bytes, and then
 * drives a bridge built from those options to see that it only accepts the settings it describes.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/printer_bridge/bridge_fixture.h"

namespace devices::testing {
namespace {

struct Setting {
  std::uint8_t number;
  std::uint8_t protocol;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> endpoints;  // address, type
};

// The interface settings and their endpoints, as the configuration lists them.
std::vector<Setting> walk(const Bytes& config) {
  std::vector<Setting> settings;
  // Starts past the configuration descriptor, whose first byte is its own length, and steps by
  // each descriptor's length byte; the at + 1 bound keeps the type byte inside the buffer.
  for (std::size_t at = config[0]; at + 1 < config.size(); at += config[at]) {
    if (config[at + 1] == USB_INTERFACE_DESCRIPTOR_TYPE) {
      // In an interface descriptor byte 3 is bAlternateSetting and byte 7 bInterfaceProtocol;
      // class 7 at byte 5 is the printer class.
      settings.push_back({config[at + 3], config[at + 7], {}});
      EXPECT_EQ(config[at + 5], 0x07);  // printer class
    } else if (config[at + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE) {
      // Endpoint byte 2 is the address, byte 3 the transfer type; this needs every endpoint
      // descriptor to follow an interface descriptor.
      settings.back().endpoints.emplace_back(config[at + 2], config[at + 3]);
    }
  }
  return settings;
}

std::string text_of(const Bytes& descriptor) {
  std::string text;
  // Skips the 2-byte header and keeps the low byte of each UTF-16LE unit, so {8, 3, 'A', 0, 'B',
  // 0, 'C', 0} gives "ABC"; only ASCII text reads back intact.
  for (std::size_t i = 2; i + 1 < descriptor.size(); i += 2) text += static_cast<char>(descriptor[i]);
  return text;
}

class Descriptors : public BridgeTest {};

TEST_F(Descriptors, DeviceIsAUsb11BridgeWithThreeAlternateSettings) {
  const auto device = control(setup(0x80, USB_REQUEST_GET_DESCRIPTOR, 0x0100, 0, 18)).data;
  ASSERT_EQ(device.size(), 18u);
  // Device descriptor fields are little-endian: bcdUSB at byte 2, 0x0110 for USB 1.1; vendor and
  // product IDs at bytes 8 and 10; one configuration at byte 17.
  EXPECT_EQ(device[2] | device[3] << 8, 0x0110);
  EXPECT_EQ(device[8] | device[9] << 8, 0x0C9E);
  EXPECT_EQ(device[10] | device[11] << 8, 0x0300);
  EXPECT_EQ(device[17], 1);

  const auto head = control(setup(0x80, USB_REQUEST_GET_DESCRIPTOR, 0x0200, 0, 9)).data;
  ASSERT_EQ(head.size(), 9u);
  // The 9-byte head gives wTotalLength at bytes 2 and 3, and the second request asks for exactly
  // that many bytes.
  const auto config = control(setup(0x80, USB_REQUEST_GET_DESCRIPTOR, 0x0200, 0, static_cast<std::uint16_t>(head[2] | head[3] << 8))).data;
  EXPECT_EQ(config.size(), static_cast<std::size_t>(head[2] | head[3] << 8));
  EXPECT_EQ(config[4], 1);  // one interface
  const auto settings = walk(config);
  ASSERT_EQ(settings.size(), 3u);
  using E = std::vector<std::pair<std::uint8_t, std::uint8_t>>;
  // Type 2 is bulk and 3 interrupt; addresses with bit 7 set, 0x82 and 0x83, are IN endpoints.
  EXPECT_EQ(settings[0].endpoints, (E{{0x01, 2}}));
  EXPECT_EQ(settings[1].endpoints, (E{{0x01, 2}, {0x82, 2}}));
  EXPECT_EQ(settings[2].endpoints, (E{{0x01, 2}, {0x82, 2}, {0x83, 3}}));
  EXPECT_EQ(settings[0].protocol, 1);
  EXPECT_EQ(settings[1].protocol, 2);
  // The interrupt endpoint's reports are 4 bytes.
  const auto interrupt = config.end() - 7;
  EXPECT_EQ(interrupt[2], 0x83);
  EXPECT_EQ(interrupt[4], 4);
}

TEST_F(Descriptors, StringsNameTheMakerAndTheProduct) {
  const auto languages = control(setup(0x80, USB_REQUEST_GET_DESCRIPTOR, 0x0300, 0, 255)).data;
  // Length 4, type 3, then the one language ID 0x0409, low byte first.
  EXPECT_EQ(languages, (Bytes{4, 3, 0x09, 0x04}));
  const auto device = control(setup(0x80, USB_REQUEST_GET_DESCRIPTOR, 0x0100, 0, 18)).data;
  const auto maker = control(setup(0x80, USB_REQUEST_GET_DESCRIPTOR, static_cast<std::uint16_t>(0x0300 | device[14]), 0, 255)).data;
  const auto product = control(setup(0x80, USB_REQUEST_GET_DESCRIPTOR, static_cast<std::uint16_t>(0x0300 | device[15]), 0, 255)).data;
  EXPECT_EQ(text_of(maker), kBridgeManufacturer);
  EXPECT_EQ(text_of(product), kBridgeProduct);
  // bLength matches the bytes actually sent.
  EXPECT_EQ(maker[0], maker.size());
  // Cut to what the host asks for, and no string 9.
  EXPECT_EQ(control(setup(0x80, USB_REQUEST_GET_DESCRIPTOR, 0x0302, 0, 6)).data.size(), 6u);
  EXPECT_EQ(request(setup(0x80, USB_REQUEST_GET_DESCRIPTOR, 0x0309, 0, 255)), usb::Handshake::Stall);
}

TEST_F(Descriptors, AlternateSettingsDecideWhichEndpointsExist) {
  // SET_INTERFACE stalls until SET_CONFIGURATION has been done.
  EXPECT_EQ(request(setup(0x01, USB_REQUEST_SET_INTERFACE, 0, 0)), usb::Handshake::Stall);  // not configured
  configure(0);
  // Setting 0 has only bulk OUT, so bulk IN errors while OUT still takes data.
  EXPECT_EQ(bridge.in(kBridgeBulkIn, 64).handshake, usb::Handshake::Error);
  EXPECT_EQ(bridge.out(kBridgeBulkOut, Bytes{1}), usb::Handshake::Ack);
  EXPECT_EQ(request(setup(0x01, USB_REQUEST_SET_INTERFACE, 3, 0)), usb::Handshake::Stall);
  ASSERT_EQ(request(setup(0x01, USB_REQUEST_SET_INTERFACE, 1, 0)), usb::Handshake::Ack);
  // Setting 1 has bulk IN, which NAKs with nothing to send, but no interrupt endpoint.
  EXPECT_EQ(bridge.in(kBridgeBulkIn, 64).handshake, usb::Handshake::Nak);
  EXPECT_EQ(bridge.in(kBridgeInterruptIn, 4).handshake, usb::Handshake::Error);
  ASSERT_EQ(request(setup(0x01, USB_REQUEST_SET_INTERFACE, 2, 0)), usb::Handshake::Ack);
  EXPECT_EQ(control(setup(0x81, USB_REQUEST_GET_INTERFACE, 0, 0, 1)).data, Bytes{2});
  EXPECT_EQ(bridge.in(kBridgeInterruptIn, 4).handshake, usb::Handshake::Nak);
  EXPECT_EQ(bridge.alternate_setting(), 2);
}

TEST(BridgeDescriptorLies, EachLieShowsInWhatTheBridgeSends) {
  BridgeOptions options;
  options.lies.total_length_error = 7;
  options.lies.device_length = 12;
  options.lies.alternate_settings = 2;
  options.lies.bulk_in_first = true;
  options.lies.bulk_max_packet = 8;
  const auto config = bridge_configuration_descriptor(options);
  // wTotalLength overstates the bytes actually built by total_length_error.
  EXPECT_EQ(static_cast<std::size_t>(config[2] | config[3] << 8), config.size() + 7);
  const auto settings = walk(config);
  ASSERT_EQ(settings.size(), 2u);
  // bulk_in_first puts bulk IN ahead of bulk OUT in the last setting.
  EXPECT_EQ(settings[1].endpoints.front().first, kBridgeBulkIn);
  EXPECT_EQ(config[config.size() - 3], 8);  // wMaxPacketSize of the last bulk endpoint
  // device_length rewrites bLength, the device descriptor's first byte.
  EXPECT_EQ(bridge_device_descriptor(options)[0], 12);

  sim::Scheduler scheduler{1};
  PrinterBridge bridge(options);
  RecordingSignals signals;
  bridge.attached(signals);
  ASSERT_EQ(bridge.control(setup(0x00, USB_REQUEST_SET_CONFIGURATION, 1), {}).handshake, usb::Handshake::Ack);
  // A setting it does not describe cannot be selected.
  EXPECT_EQ(bridge.control(setup(0x01, USB_REQUEST_SET_INTERFACE, 2, 0), {}).handshake, usb::Handshake::Stall);

  options.lies.alternate_settings = 0;
  // A bridge describing no alternate settings cannot be built.
  EXPECT_THROW(PrinterBridge{options}, std::invalid_argument);
}

}  // namespace
}  // namespace devices::testing
