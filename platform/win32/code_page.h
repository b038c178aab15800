// The system's ANSI code pages: which one a locale uses, and texts turned into it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/win32_types.h"

namespace win32 {

// The ANSI code page of a locale (932 Japanese, 936 and 950 Chinese, 949 Korean, 1250 central
// European, 1251 Cyrillic, 1253 Greek, 1254 Turkish, 1252 for the others).
UINT code_page_of(DWORD locale);

// The UTF-8 `text` in `code_page`, one entry per character (one byte, or two for a double-byte
// character), so that a copy can stop between characters.  A character the code page lacks (or
// a byte that is not UTF-8) becomes '?', as the system turns what it cannot show.
std::vector<std::string> ansi_characters(std::string_view text, UINT code_page);

}  // namespace win32
