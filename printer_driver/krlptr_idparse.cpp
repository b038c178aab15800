// Fields of an IEEE 1284 device ID ("KEY:value;").
#include "printer_driver/krlptr.h"

namespace krlptr {
namespace {

// Each key has two spellings, and GetDeviceID accepts either one.
struct TNQUSB_ID_KEY {
  const char* LongForm;
  const char* ShortForm;
};

// The order is part of the interface: GetDeviceID's KeyIndex picks an entry, and TNQUSB_Describe
// relies on 1 being the model and 2 the description.
const TNQUSB_ID_KEY TNQUSB_IdKeys[] = {
    {"MANUFACTURER", "MFG"},
    {"MODEL", "MDL"},
    {"DESCRIPTION", "DES"},
    {"COMPATIBLE ID", "CID"},
};

}  // namespace

// The count includes the terminator: "MDL" gives 4. Callers subtract 1 for the visible length.
ULONG GetStringLength(const char* Text) {
  if (Text == nullptr) return 0;
  ULONG length = 0;
  while (Text[length] != 0) ++length;
  return length + 1;
}

// Returns the first C or the terminating zero, so callers test the character it points at rather
// than test for null.
const char* FindChar(const char* Text, char C) {
  if (Text == nullptr) return nullptr;
  while (*Text != 0 && *Text != C) ++Text;
  return Text;
}

// A plain, case-sensitive search that returns the first place where the key's bytes appear.
const char* FindString(const char* Text, const char* Key) {
  if (Text == nullptr || Key == nullptr) return nullptr;
  const ULONG textLength = GetStringLength(Text) - 1;
  const ULONG keyLength = GetStringLength(Key) - 1;
  for (ULONG start = 0; start + keyLength <= textLength; ++start) {
    ULONG i = 0;
    while (i < keyLength && Text[start + i] == Key[i]) ++i;
    if (i == keyLength) return Text + start;
  }
  return nullptr;
}

// The long form is tried first. For "MFG:Acme;MDL:X1;" and index 1, MODEL is not found but MDL is,
// and "X1" is copied. A value with no ';' runs to the end of the text. Destination must hold
// Capacity + 1 bytes.
BOOLEAN GetDeviceID(ULONG KeyIndex, const char* Source, char* Destination, ULONG Capacity) {
  if (KeyIndex >= sizeof(TNQUSB_IdKeys) / sizeof(TNQUSB_IdKeys[0])) return FALSE;
  const char* key = FindString(Source, TNQUSB_IdKeys[KeyIndex].LongForm);
  if (key == nullptr) key = FindString(Source, TNQUSB_IdKeys[KeyIndex].ShortForm);
  if (key == nullptr) return FALSE;
  const char* colon = FindChar(key, ':');
  if (*colon == 0) return FALSE;
  const char* value = colon + 1;
  const auto length = static_cast<ULONG>(FindChar(value, ';') - value);
  const ULONG copied = length <= Capacity ? length : Capacity;
  for (ULONG i = 0; i < copied; ++i) Destination[i] = value[i];
  Destination[copied] = 0;
  return TRUE;
}

}  // namespace krlptr
