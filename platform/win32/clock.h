// The tick count and Sleep, on the virtual clock.
#pragma once

#include "platform/win32/win32_types.h"

// Milliseconds since the machine started, plus where the machine starts the count; wraps at 2^32.
DWORD GetTickCount();
// Suspends the calling thread for dwMilliseconds of virtual time (0: lets others run first).
void Sleep(DWORD dwMilliseconds);
