// Texts of the machine's programs are bytes in a code page (Windows-1252 on a western system,
// Big5 for Traditional Chinese); people and terminals read UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace forms {

inline constexpr const char* kWesternCodePage = "CP1252";
inline constexpr const char* kBig5CodePage = "BIG5";

// The code page a font's character set writes its texts in: Big5 for the Chinese (Big5)
// character set, `ansi_code_page` (the machine's) for every other.
const char* code_page_of_charset(std::uint8_t charset, const char* ansi_code_page);

// Converts with iconv; a byte sequence the code page does not define becomes "?".  Throws
// std::invalid_argument when iconv does not know the code page.
std::string to_utf8(std::string_view text, const char* code_page);

}  // namespace forms
