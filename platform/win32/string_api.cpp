// The string routines.  Null pointers are refused (0 or null) rather than followed, as the
// system's routines survive them.
#include "platform/win32/string_api.h"

#include <cstring>

#include "platform/win32/version_api.h"

namespace {

bool is_lead_byte(unsigned char byte, UINT code_page) {
  switch (code_page) {
    case 932: return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936: case 949: case 950: return byte >= 0x81 && byte <= 0xFE;
    default: return false;
  }
}

// Lower case of the code page's letters: ASCII, and the accented Latin letters of 1252.
unsigned char folded(unsigned char byte, UINT code_page) {
  if (byte >= 'A' && byte <= 'Z') return static_cast<unsigned char>(byte + 0x20);
  if (code_page == 1252 && byte >= 0xC0 && byte <= 0xDE && byte != 0xD7) return static_cast<unsigned char>(byte + 0x20);
  return byte;
}

int compare(LPCSTR first, LPCSTR second, bool ignore_case) {
  if (first == nullptr || second == nullptr) return first == second ? 0 : (first == nullptr ? -1 : 1);
  const UINT code_page = GetACP();
  const auto* a = reinterpret_cast<const unsigned char*>(first);
  const auto* b = reinterpret_cast<const unsigned char*>(second);
  bool trail = false;  // the bytes are the second half of a double-byte character, never folded
  for (;; ++a, ++b) {
    const unsigned char x = ignore_case && !trail ? folded(*a, code_page) : *a;
    const unsigned char y = ignore_case && !trail ? folded(*b, code_page) : *b;
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
    trail = !trail && is_lead_byte(x, code_page);
  }
}

}  // namespace

int lstrlenA(LPCSTR text) { return text == nullptr ? 0 : static_cast<int>(std::strlen(text)); }

LPSTR lstrcpyA(LPSTR destination, LPCSTR source) {
  if (destination == nullptr || source == nullptr) return nullptr;
  return std::strcpy(destination, source);
}

LPSTR lstrcpynA(LPSTR destination, LPCSTR source, int size) {
  if (destination == nullptr || source == nullptr) return nullptr;
  if (size <= 0) return destination;
  int i = 0;
  for (; i < size - 1 && source[i] != '\0'; ++i) destination[i] = source[i];
  destination[i] = '\0';
  return destination;
}

LPSTR lstrcatA(LPSTR destination, LPCSTR source) {
  if (destination == nullptr || source == nullptr) return nullptr;
  return std::strcat(destination, source);
}

int lstrcmpA(LPCSTR first, LPCSTR second) { return compare(first, second, false); }

int lstrcmpiA(LPCSTR first, LPCSTR second) { return compare(first, second, true); }
