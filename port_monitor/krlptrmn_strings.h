// The monitor's string table: the control device's name, the port keys' prefix, the monitor's
// name, and the three port descriptions in one block per language.
#pragma once

#include <array>
#include <cstddef>

#include "platform/win32/module_api.h"

namespace krlptrmn {

inline constexpr UINT ENGLISH_BASE = 256;
inline constexpr UINT JAPANESE_BASE = 2304;
inline constexpr UINT UNTRANSLATED_BASES[] = {512, 768, 1024, 1280, 1536, 1792, 2048, 4096, 4352, 4608, 4864};

inline constexpr std::size_t DESCRIPTIONS = 3;
inline constexpr LPCSTR ENGLISH_DESCRIPTIONS[DESCRIPTIONS] = {
    "Unknown USB Printer", "USB Port Not Connected", "USB Port"};
inline constexpr LPCSTR JAPANESE_DESCRIPTIONS[DESCRIPTIONS] = {
    "不明なUSBﾌﾟﾘﾝﾀ", "USBﾎﾟｰﾄが接続されていません", "USBﾎﾟｰﾄ"};
inline constexpr LPCSTR UNTRANSLATED_DESCRIPTIONS[DESCRIPTIONS] = {
    "TRANSLATION NEEDED: Unknown USB Printer", "TRANSLATION NEEDED: USB Port Not Connected",
    "TRANSLATION NEEDED: USB Port"};

// Three fixed entries plus one three-text block for English, one for Japanese and one per
// untranslated base: 3 + 3 × (2 + 11) = 42 entries.
inline constexpr std::size_t STRING_COUNT = 3 + DESCRIPTIONS * (2 + std::size(UNTRANSLATED_BASES));

// Fills the table in order: ids 1–3, then each block gives ids base, base+1 and base+2 to its
// texts in array order. The two-block term in STRING_COUNT must change if another translated block
// is added here.
constexpr std::array<STRING_RESOURCE, STRING_COUNT> BuildStringTable() {
  std::array<STRING_RESOURCE, STRING_COUNT> table{};
  std::size_t next = 0;
  table[next++] = {1, "KRLLPT"};
  table[next++] = {2, "KRLLPT"};
  table[next++] = {3, "KRL Device Bay Port Monitor"};
  const auto block = [&](UINT base, const LPCSTR* texts) {
    for (std::size_t i = 0; i < DESCRIPTIONS; ++i) table[next++] = {base + static_cast<UINT>(i), texts[i]};
  };
  block(ENGLISH_BASE, ENGLISH_DESCRIPTIONS);
  block(JAPANESE_BASE, JAPANESE_DESCRIPTIONS);
  for (UINT base : UNTRANSLATED_BASES) block(base, UNTRANSLATED_DESCRIPTIONS);
  return table;
}

// Being constexpr, the whole table is built during compilation.
inline constexpr std::array<STRING_RESOURCE, STRING_COUNT> kStrings = BuildStringTable();

}  // namespace krlptrmn
