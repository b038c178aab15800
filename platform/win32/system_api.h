// The system's folders, environment and temporary files as programs ask for them.
#pragma once

#include "platform/win32/user_types.h"

// "C:\WINDOWS" / "C:\WINDOWS\SYSTEM": the characters copied without the zero; when the buffer is
// too small, nothing is copied and the result is the size needed with the zero.
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
// Replaces each %NAME% of a defined variable (names without regard to case) by its value and
// leaves others as written.  The result is the characters of the expansion with its zero; when
// that is more than `size`, nothing is written and the result is the size needed.  0 on failure.
DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size);
// "C:\WINDOWS\TEMP\" as GetWindowsDirectoryA counts (the result without the zero).
DWORD GetTempPathA(DWORD size, LPSTR buffer);
// With `unique` 0: creates an empty file PREFIXnnnn.TMP (three letters of the prefix, a fresh
// hexadecimal number) in `path`, copies its full path to `name` (MAX_PATH characters) and returns
// the number; 0 when the folder cannot hold it.  With another `unique` only the name is made.
UINT GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR name);

inline constexpr DWORD MAX_PATH = 260;
