// The plain types and codes of the Win32 calls that programs make on the registry, the drives and
// the desktop.  Codes the comm calls already name (ERROR_FILE_NOT_FOUND, ERROR_INVALID_HANDLE, ...)
// come from there.
#pragma once

#include <cstdint>

#include "platform/kernel/wdm.h"
#include "platform/vcomm/win32_comm.h"

using DWORD = ULONG;
using LPDWORD = DWORD*;
using BOOL = LONG;
using UINT = unsigned int;
using LPBYTE = BYTE*;
using LPSTR = char*;
using LPCSTR = const char*;

struct HWND__;
using HWND = HWND__*;
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = ULONG;

// ---- error codes beyond the comm calls' ----------------------------------------------------------
inline constexpr ULONG ERROR_MORE_DATA = 234;       // the name or data does not fit the caller's buffer
inline constexpr ULONG ERROR_NO_MORE_ITEMS = 259;   // an index past the last subkey or value
inline constexpr ULONG ERROR_KEY_DELETED = 1018;    // the key behind an open handle was deleted
inline constexpr ULONG ERROR_NOT_READY = 21;        // a drive with no disk in it
inline constexpr ULONG ERROR_PATH_NOT_FOUND = 3;
