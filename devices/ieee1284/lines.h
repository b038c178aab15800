// The lines of an IEEE 1284 cable, with both of each line's names: the compatibility-mode name
// and the one the negotiated modes use.
#pragma once

#include <cstdint>

namespace ieee1284 {

// The host's lines, as levels on the wire (true: high).
struct HostLines {
  bool nStrobe = true;    // HostClk
  bool nAutoFd = true;    // HostAck, HostBusy
  bool nInit = true;      // nReverseRequest
  bool nSelectIn = false; // 1284Active (high while a mode is negotiated)
  bool host_drives_data = true;  // false: the data lines are the printer's
  bool operator==(const HostLines&) const = default;

  bool HostClk() const { return nStrobe; }
  bool HostAck() const { return nAutoFd; }
  bool nReverseRequest() const { return nInit; }
  bool Active1284() const { return nSelectIn; }
};

// Bits of the port's control register: set bits 0, 1 and 3 pull their lines low, bit 2 raises
// nInit, bit 5 gives the data lines to the printer.
inline constexpr std::uint8_t kControlStrobe = 0x01;
inline constexpr std::uint8_t kControlAutoFd = 0x02;
inline constexpr std::uint8_t kControlInit = 0x04;
inline constexpr std::uint8_t kControlSelectIn = 0x08;
inline constexpr std::uint8_t kControlReverse = 0x20;

constexpr HostLines host_lines(std::uint8_t control) {
  return {(control & kControlStrobe) == 0, (control & kControlAutoFd) == 0, (control & kControlInit) != 0,
          (control & kControlSelectIn) == 0, (control & kControlReverse) == 0};
}

// The printer's lines as the status register shows them: bit 7 set while Busy is low, bit 6 nAck,
// bit 5 PError, bit 4 Select, bit 3 nFault.
inline constexpr std::uint8_t kStatusNotBusy = 0x80;  // Busy / PeriphAck low
inline constexpr std::uint8_t kStatusNAck = 0x40;     // nAck / PeriphClk
inline constexpr std::uint8_t kStatusPError = 0x20;   // PError / nAckReverse / AckDataReq
inline constexpr std::uint8_t kStatusSelect = 0x10;   // Select / XFlag
inline constexpr std::uint8_t kStatusNFault = 0x08;   // nFault / nPeriphRequest / nDataAvail
inline constexpr std::uint8_t kStatusLines = 0xF8;
// An empty connector: the port's pull-ups hold every status line high.
inline constexpr std::uint8_t kStatusNothingPlugged = 0x78;

struct PeripheralLines {
  bool nAck = true;
  bool Busy = false;
  bool PError = false;
  bool Select = true;
  bool nFault = true;

  bool PeriphClk() const { return nAck; }
  bool PeriphAck() const { return Busy; }
  bool nAckReverse() const { return PError; }
  bool XFlag() const { return Select; }
  bool nPeriphRequest() const { return nFault; }
};

constexpr PeripheralLines peripheral_lines(std::uint8_t status) {
  return {(status & kStatusNAck) != 0, (status & kStatusNotBusy) == 0, (status & kStatusPError) != 0,
          (status & kStatusSelect) != 0, (status & kStatusNFault) != 0};
}

// The extensibility bytes of the negotiation.
inline constexpr std::uint8_t kRequestNibble = 0x00;
inline constexpr std::uint8_t kRequestDeviceId = 0x04;  // device ID, sent in nibble mode
inline constexpr std::uint8_t kRequestEcp = 0x10;

}  // namespace ieee1284
