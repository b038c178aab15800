// What a Win32 error code of the print path means, in the words the system's own messages use,
// so that a job's error reads as the spooler's window would show it.
#pragma once

#include <string>

#include "platform/win32/win32_types.h"

namespace app {

// "The printer is out of paper." for 28; "Error N." for a code the print path does not give.
std::string win32_error_text(DWORD error);

}  // namespace app
