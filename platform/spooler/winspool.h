// The print spooler's calls for programs: registering a port monitor and listing ports.
#pragma once

#include "platform/win32/win32_types.h"
#include "platform/win32/user_types.h"

// Port types a monitor reports in PORT_INFO_2.fPortType.
inline constexpr DWORD PORT_TYPE_WRITE = 0x0001;
inline constexpr DWORD PORT_TYPE_READ = 0x0002;

struct PORT_INFO_1 {
  LPSTR pName;
};
struct PORT_INFO_2 {
  LPSTR pPortName;
  LPSTR pMonitorName;
  LPSTR pDescription;
  DWORD fPortType;
  DWORD Reserved;
};
struct MONITOR_INFO_2 {
  LPSTR pName;
  LPSTR pEnvironment;
  LPSTR pDLLName;
};

// Registers the monitor (level 2 only) under
// "System\CurrentControlSet\Control\Print\Monitors\<name>" (value "Driver") and loads it at once.
// Fails with ERROR_PRINT_MONITOR_ALREADY_INSTALLED (3006) for a name already registered,
// ERROR_MOD_NOT_FOUND (126) when the library is missing, ERROR_PROC_NOT_FOUND (127) when it does
// not export InitializeMonitorEx, ERROR_INVALID_LEVEL (124) for another level.
BOOL AddMonitorA(LPSTR server, DWORD level, LPBYTE monitor);

// The ports of every loaded monitor (levels 1 and 2), each monitor asked in turn with the part of
// the buffer that is left.  A null buffer or one too small: FALSE with ERROR_INSUFFICIENT_BUFFER
// (122) and *needed the size that holds them all.
BOOL EnumPortsA(LPSTR server, DWORD level, LPBYTE ports, DWORD size, LPDWORD needed, LPDWORD returned);
