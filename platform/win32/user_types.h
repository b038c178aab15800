// The handle types of the registry and window calls, beside the basic Win32 types.
#pragma once

#include "platform/win32/win32_types.h"

using LPBYTE = BYTE*;

struct HWND__;
using HWND = HWND__*;
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = ULONG;
