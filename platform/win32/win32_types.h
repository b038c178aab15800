// The basic types and records of the Win32 interface that programs are written against.  Handles
// and pointers are native pointers; records without pointers keep their byte layout.
#pragma once

#include <cstdint>

#include "platform/kernel/wdm.h"
#include "platform/win32/winerror.h"

using BOOL = int;
using BYTE = UCHAR;
using WORD = USHORT;
using DWORD = ULONG;
using UINT = unsigned int;
using LPVOID = void*;
using LPCVOID = const void*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPDWORD = DWORD*;
using HANDLE = void*;
using LPHANDLE = HANDLE*;

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});
inline constexpr DWORD MAXDWORD = 0xFFFFFFFF;

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Internal holds the request's NTSTATUS (STATUS_PENDING while it runs), InternalHigh its byte
// count, as the system keeps them.
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

// ---- waits ---------------------------------------------------------------------------------------
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
