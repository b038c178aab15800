// A stand-in for the printer bridge on the bus: its descriptors (one interface with alternate
// settings 0, 1 and 2), and class and vendor requests answered from the fake device's tables.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/usb/fake_device.h"

namespace krlptr_test {

inline std::vector<std::uint8_t> bridge_device_descriptor() {
  return {18, 1, 0x10, 0x01, 0, 0, 0, 8, 0x9E, 0x0C, 0x00, 0x03, 0x00, 0x01, 1, 2, 0, 1};
}

// wTotalLength 78: alternate 0 (bulk OUT), 1 (bulk OUT, bulk IN), 2 (bulk OUT 0x01, bulk IN 0x82,
// interrupt IN 0x83 with 4-byte reports).
inline std::vector<std::uint8_t> bridge_configuration_descriptor() {
  return {
      9, 2, 78, 0, 1, 1, 0, 0xC0, 1,    //
      9, 4, 0, 0, 1, 7, 1, 1, 0,        // alternate 0
      7, 5, 0x01, 2, 64, 0, 0,          //
      9, 4, 0, 1, 2, 7, 1, 2, 0,        // alternate 1
      7, 5, 0x01, 2, 64, 0, 0,          //
      7, 5, 0x82, 2, 64, 0, 0,          //
      9, 4, 0, 2, 3, 0xFF, 0, 0xFF, 0,  // alternate 2
      7, 5, 0x01, 2, 64, 0, 0,          //
      7, 5, 0x82, 2, 64, 0, 0,          //
      7, 5, 0x83, 3, 4, 0, 1,           //
  };
}

// The printer-class answer to GET_DEVICE_ID: a big-endian length that counts itself, then the text.
inline std::vector<std::uint8_t> device_id_answer(const std::string& text) {
  const std::size_t length = text.size() + 2;
  std::vector<std::uint8_t> answer{static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)};
  answer.insert(answer.end(), text.begin(), text.end());
  return answer;
}

class FakeBridge : public usb_test::FakeDevice {
 public:
  // Class and vendor requests (by bRequest) the bridge NAKs for ever.
  std::set<std::uint8_t> never_answered;

  FakeBridge() {
    descriptors[0x0100] = bridge_device_descriptor();
    descriptors[0x0200] = bridge_configuration_descriptor();
    descriptors[0x0300] = {4, 3, 0x09, 0x04};
    descriptors[0x0302] = {10, 3, 'B', 0, 'r', 0, 'i', 0, 'd', 0};
    control_answers[0] = device_id_answer("MFG:Acme;MDL:Model 7;CMD:PCL;");
    control_answers[1] = {0x18};
    // Registers: status, control, ECR, bridge control, data, EPP, register 8.
    control_answers[3] = {0x78, 0xCC, 0x15, 0x03, 0x41, 0x5A, 0x08};
    control_answers[5] = {0x01, 0x02, 0x03};
  }

  // Class and vendor requests by their number only: bRequest 6 is not GET_DESCRIPTOR here.
  usb::ControlResult control(const USB_SETUP_PACKET& setup, std::span<const std::uint8_t> out) override {
    if ((setup.bmRequestType & USB_REQUEST_TYPE_MASK) == USB_REQUEST_TYPE_STANDARD) return FakeDevice::control(setup, out);
    if (never_answered.count(setup.bRequest) != 0) return {usb::Handshake::Nak, {}};
    if (auto failure = fail.find(0); failure != fail.end() && !failure->second.empty()) {
      const usb::Handshake h = failure->second.front();
      failure->second.pop_front();
      return {h, {}};
    }
    setups.push_back(setup);
    control_out.emplace_back(out.begin(), out.end());
    if (setup.bRequest == 4 && (setup.bmRequestType & USB_REQUEST_TYPE_MASK) == USB_REQUEST_TYPE_VENDOR) {
      registers[(setup.wValue >> 8) & 7] = static_cast<std::uint8_t>(setup.wValue);
    }
    if (setup.bRequest == 3 && control_answers.count(3) == 0) return {usb::Handshake::Ack, read_out()};
    auto answer = control_answers.find(setup.bRequest);
    return {usb::Handshake::Ack, answer == control_answers.end() ? std::vector<std::uint8_t>{} : answer->second};
  }

  // Registers by number as vendor request 4 left them (0 data, 2 control, 5 channel address,
  // 6 extended control, 7 bridge control).  Without a fixed answer for request 3 the read-out
  // comes from them, its status byte from the printer's answer to the control lines.
  std::array<std::uint8_t, 8> registers{0x41, 0x78, 0xCC, 0, 0, 0, 0x15, 0x03};
  std::map<std::uint8_t, std::uint8_t> status_for_control;
  std::vector<std::uint8_t> read_out() const {
    const auto answer = status_for_control.find(registers[2]);
    const std::uint8_t status = answer == status_for_control.end() ? registers[1] : answer->second;
    return {status, registers[2], registers[6], registers[7], registers[0], 0x5A, 0x08};
  }

  // The setups of class and vendor requests, without the standard ones.
  std::vector<USB_SETUP_PACKET> requests() const {
    std::vector<USB_SETUP_PACKET> found;
    for (const USB_SETUP_PACKET& s : setups) {
      if ((s.bmRequestType & USB_REQUEST_TYPE_MASK) != USB_REQUEST_TYPE_STANDARD) found.push_back(s);
    }
    return found;
  }
};

}  // namespace krlptr_test
