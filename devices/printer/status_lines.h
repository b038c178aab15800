// What the printer's panel states read as on the status lines in compatibility mode.
#pragma once

#include <cstdint>

#include "devices/ieee1284/lines.h"

namespace devices {

using ieee1284::kStatusNAck;
using ieee1284::kStatusNFault;
using ieee1284::kStatusNotBusy;
using ieee1284::kStatusPError;
using ieee1284::kStatusSelect;

inline constexpr std::uint8_t kStatusReady = 0xD8;
inline constexpr std::uint8_t kStatusBusy = 0x58;
inline constexpr std::uint8_t kStatusOffline = 0xC8;
inline constexpr std::uint8_t kStatusPaperOut = 0x30;
inline constexpr std::uint8_t kStatusError = 0x50;
inline constexpr std::uint8_t kStatusOff = 0x80;
inline constexpr std::uint8_t kStatusNoPrinter = ieee1284::kStatusNothingPlugged;

}  // namespace devices
