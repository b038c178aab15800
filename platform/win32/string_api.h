// The system's string routines in the ANSI code page.
#pragma once

#include "platform/win32/win32_types.h"

int lstrlenA(LPCSTR text);
LPSTR lstrcpyA(LPSTR destination, LPCSTR source);
// Copies at most `size` - 1 characters and a terminating zero.
LPSTR lstrcpynA(LPSTR destination, LPCSTR source, int size);
LPSTR lstrcatA(LPSTR destination, LPCSTR source);
int lstrcmpA(LPCSTR first, LPCSTR second);
// Compares without regard to case (the system locale's letters); < 0, 0 or > 0.
int lstrcmpiA(LPCSTR first, LPCSTR second);
