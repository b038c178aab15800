// The calling thread's last error, as every Win32 call that fails leaves it.
#pragma once

#include "platform/win32/win32_types.h"

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);
