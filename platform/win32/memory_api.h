// Local and global memory blocks.  Every block is counted in the program's ledger: one still
// allocated when the program (or a library's process) ends is reported as a leak.
#pragma once

#include "platform/win32/win32_types.h"

using HLOCAL = void*;
using HGLOBAL = void*;

inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;
inline constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;
inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// A fixed block: the handle is its address.  Null (ERROR_NOT_ENOUGH_MEMORY) when the machine's
// allocation-failure setting refuses it.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Null on success; the block itself for a handle that is not a live block (ERROR_INVALID_HANDLE).
HLOCAL LocalFree(HLOCAL block);

// A movable block is reached through GlobalLock, which returns its address (null for a bad
// handle); GlobalUnlock is FALSE once the lock count is back at 0.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
HGLOBAL GlobalFree(HGLOBAL block);
