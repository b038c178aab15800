// What a program learns about the system: its version, its locale, and the version resources of
// files.
#pragma once

#include "platform/win32/win32_types.h"

using LCID = DWORD;

// The fixed part of a version block, as VerQueryValueA(block, "\\") hands it out.
struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

// Lowest byte the major version, second byte the minor, high word the build (bit 31 set on the
// Windows 95/98 line): 4.10 for Windows 98 unless the machine says otherwise.
DWORD GetVersion();
// The machine's system locale (0x0409 English unless set otherwise).
LCID GetSystemDefaultLCID();
// The ANSI code page of the system locale (1252, 932 for Japanese ...).
UINT GetACP();

// The size of the file's version block (0 with ERROR_RESOURCE_DATA_NOT_FOUND 1812 when the file
// has none, ERROR_FILE_NOT_FOUND when there is no file); *handle is set to 0.
DWORD GetFileVersionInfoSizeA(LPCSTR file_name, LPDWORD handle);
// Copies at most `size` bytes of the version block into `data`.
BOOL GetFileVersionInfoA(LPCSTR file_name, DWORD handle, DWORD size, LPVOID data);
// Finds a value in a block GetFileVersionInfoA copied: "\" the fixed record,
// "\StringFileInfo\LLLLCCCC\Name" a zero-terminated string (its length in characters with the
// zero).  *buffer points into `block`.  FALSE when the value is not there.
BOOL VerQueryValueA(LPCVOID block, LPCSTR sub_block, LPVOID* buffer, UINT* length);
