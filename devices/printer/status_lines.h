// The printer's status lines as the port's status register shows them: bit 7 set while Busy is
// low, bit 6 nAck, bit 5 PError, bit 4 Select, bit 3 nFault.
#pragma once

#include <cstdint>

namespace devices {

inline constexpr std::uint8_t kStatusNotBusy = 0x80;
inline constexpr std::uint8_t kStatusNAck = 0x40;
inline constexpr std::uint8_t kStatusPError = 0x20;
inline constexpr std::uint8_t kStatusSelect = 0x10;
inline constexpr std::uint8_t kStatusNFault = 0x08;

// What the panel states read as in compatibility mode.
inline constexpr std::uint8_t kStatusReady = 0xD8;
inline constexpr std::uint8_t kStatusBusy = 0x58;
inline constexpr std::uint8_t kStatusOffline = 0xC8;
inline constexpr std::uint8_t kStatusPaperOut = 0x30;
inline constexpr std::uint8_t kStatusError = 0x50;
inline constexpr std::uint8_t kStatusOff = 0x80;
// An empty connector: the port's pull-ups hold every status line high.
inline constexpr std::uint8_t kStatusNoPrinter = 0x78;

}  // namespace devices
