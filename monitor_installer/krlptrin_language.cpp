// Which block of the string table speaks the system's language.
#include "monitor_installer/krlptrin.h"

namespace krlptrin {

UINT GetLanguageBase() {
  const LCID locale = GetSystemDefaultLCID();
  const DWORD primary = locale & 0x3FF;
  const DWORD sublanguage = (locale >> 10) & 0x3F;
  switch (primary) {
    case 4: return sublanguage == 1 ? 4096 : 4352;   // Chinese
    case 7: return 1024;                             // German
    case 10: return sublanguage == 2 ? 1536 : 1280;  // Spanish
    case 12: return 512;                             // French
    case 16: return 768;                             // Italian
    case 17: return 2304;                            // Japanese
    case 18: return 4608;                            // Korean
    case 22: return sublanguage == 1 ? 2048 : 1792;  // Portuguese
    case 25: return 4864;                            // Russian
    default: return 256;
  }
}

}  // namespace krlptrin
