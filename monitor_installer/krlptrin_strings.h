// The installer's string table: the monitor's registration, and its messages in one block per
// language.
#pragma once

#include <array>
#include <cstddef>

#include "platform/win32/module_api.h"

namespace krlptrin {

// Each value GetLanguageBase returns has a block here: 256 is the default, 2304 is Japanese, and
// the eleven other bases get the placeholder texts.
inline constexpr UINT ENGLISH_BASE = 256;
inline constexpr UINT JAPANESE_BASE = 2304;
inline constexpr UINT UNTRANSLATED_BASES[] = {512, 768, 1024, 1280, 1536, 1792, 2048, 4096, 4352, 4608, 4864};

// A block holds its texts at base plus offset. The arrays' order must match MSG_NOT_INSTALLED
// through MSG_SYSTEM_UNSUPPORTED (0 to 4).
inline constexpr std::size_t MESSAGES = 5;
inline constexpr LPCSTR ENGLISH_MESSAGES[MESSAGES] = {
    "Could not install the USB Port Monitor",
    "These drivers require OSR2.1 version 1214 or later, please contact your OEM for an update",
    "This version of OSR2.1 may not be supported, version 1214 or later is required",
    "This version of Windows may not be supported.",
    "This Operating System may not be supported.",
};
inline constexpr LPCSTR JAPANESE_MESSAGES[MESSAGES] = {
    "USBﾌﾟﾘﾝﾀｹｰﾌﾞﾙのﾎﾟｰﾄﾓﾆﾀｰをｲﾝｽﾄｰﾙできませんでした",
    "このﾄﾞﾗｲﾊﾞにはOSR2.1のﾋﾞﾙﾄﾞ1214以降が必要です。ｱｯﾌﾟﾃﾞｰﾄに関してはUSBﾌﾟﾘﾝﾀｹｰﾌﾞﾙの取扱説明書をご覧ください。",
    "このﾊﾞｰｼﾞｮﾝのOSR2.1はｻﾎﾟｰﾄされていません。ﾋﾞﾙﾄﾞ1214以降のものが必要です。",
    "このﾊﾞｰｼﾞｮﾝのWindowsはｻﾎﾟｰﾄされていません。",
    "このｵﾍﾟﾚｰﾃﾝｸﾞｼｽﾃﾑはｻﾎﾟｰﾄされていません。",
};
inline constexpr LPCSTR UNTRANSLATED_MESSAGES[MESSAGES] = {
    "TRANSLATION NEEDED: Could not install the USB Port Monitor",
    "TRANSLATION NEEDED: These drivers require OSR2.1 version 1214 or later, please contact your OEM for an update",
    "TRANSLATION NEEDED: This version of OSR2.1 may not be supported, version 1214 or later is required",
    "TRANSLATION NEEDED: This version of Windows may not be supported.",
    "TRANSLATION NEEDED: This Operating System may not be supported.",
};

// Ids 1 to 4 match the IDS_ constants and stay below the lowest base, 256, so they never collide
// with a message.
inline constexpr STRING_RESOURCE REGISTRATION_STRINGS[] = {
    {1, "KRL Device Bay Port Monitor"},
    {2, "Windows 4.0"},
    {3, "KRLPTRMN.DLL"},
    {4, "Windows NT x86"},
};

// 4 + 5 × (2 + 11) = 69 entries.
inline constexpr std::size_t STRING_COUNT =
    std::size(REGISTRATION_STRINGS) + MESSAGES * (2 + std::size(UNTRANSLATED_BASES));

// Fills the table in order: the registration strings, then English, then Japanese, then one
// placeholder block per base. next ends exactly at STRING_COUNT.
constexpr std::array<STRING_RESOURCE, STRING_COUNT> BuildStringTable() {
  std::array<STRING_RESOURCE, STRING_COUNT> table{};
  std::size_t next = 0;
  for (const STRING_RESOURCE& fixed : REGISTRATION_STRINGS) table[next++] = fixed;
  const auto block = [&](UINT base, const LPCSTR* texts) {
    for (std::size_t i = 0; i < MESSAGES; ++i) table[next++] = {base + static_cast<UINT>(i), texts[i]};
  };
  block(ENGLISH_BASE, ENGLISH_MESSAGES);
  block(JAPANESE_BASE, JAPANESE_MESSAGES);
  for (UINT base : UNTRANSLATED_BASES) block(base, UNTRANSLATED_MESSAGES);
  return table;
}

// Built at compile time. LibraryImage passes its data and size on.
inline constexpr std::array<STRING_RESOURCE, STRING_COUNT> kStrings = BuildStringTable();

}  // namespace krlptrin
