/*
 * Maps a locale to an ANSI code page and splits UTF-8 text into its characters in that page,
 * converting one character at a time through host iconv. Malformed or unconvertible input gives
 * "?" for that character rather than failing; only a code page the host cannot open throws.
 */
#include "platform/win32/code_page.h"

#include <iconv.h>

#include <stdexcept>

namespace win32 {
namespace {

// The length of the UTF-8 sequence that `lead` starts; 0 for a byte that starts none.
std::size_t sequence_length(unsigned char lead) {
  // Continuation bytes and the overlong leads 0xC0 and 0xC1 (0x80 to 0xC1), and 0xF5 up, start no
  // sequence and return 0.
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

class Converter {
 public:
  explicit Converter(UINT code_page)
      : handle_(iconv_open(("CP" + std::to_string(code_page)).c_str(), "UTF-8")) {
    if (handle_ == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error("the host cannot convert to code page " + std::to_string(code_page));
    }
  }
  ~Converter() { iconv_close(handle_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // One character in the code page, or "?" when it has none.
  std::string convert(std::string_view character) {
    char in[4];
    char out[8];
    character.copy(in, sizeof in);
    char* from = in;
    char* to = out;
    std::size_t from_left = character.size();
    std::size_t to_left = sizeof out;
    // Resets the converter's state, so a character that failed before leaves nothing behind.
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    // Output longer than 8 bytes also fails here.
    if (iconv(handle_, &from, &from_left, &to, &to_left) == static_cast<std::size_t>(-1) || from_left != 0) return "?";
    return std::string(out, static_cast<std::size_t>(to - out));
  }

 private:
  iconv_t handle_;
};

}  // namespace

UINT code_page_of(DWORD locale) {
  // The low 10 bits are the primary language and the next 6 the sublanguage: locale 0x0404 gives
  // primary 0x04 and sublanguage 1, so 950.
  const DWORD primary = locale & 0x3FF;
  const DWORD sublanguage = (locale >> 10) & 0x3F;
  switch (primary) {
    case 0x11: return 932;
    case 0x04: return sublanguage == 1 ? 950 : 936;  // Taiwan, else the People's Republic and Singapore
    case 0x12: return 949;
    case 0x05: case 0x0E: case 0x15: case 0x18: case 0x1A: case 0x1B: case 0x24: return 1250;
    case 0x19: case 0x22: case 0x23: case 0x02: return 1251;
    case 0x08: return 1253;
    case 0x1F: return 1254;
    default: return 1252;
  }
}

std::vector<std::string> ansi_characters(std::string_view text, UINT code_page) {
  Converter converter(code_page);
  std::vector<std::string> characters;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(text[i]));
    // A bad lead, or a sequence cut off by the text's end, becomes one "?" and advances one byte:
    // "a\xC3" gives "a" then "?".
    if (length == 0 || i + length > text.size()) {
      characters.emplace_back("?");
      ++i;
      continue;
    }
    characters.push_back(converter.convert(text.substr(i, length)));
    i += length;
  }
  return characters;
}

}  // namespace win32
