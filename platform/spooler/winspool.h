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
// What the spooler hands a monitor's StartDocPort about the document (level 1).
struct DOC_INFO_1 {
  LPSTR pDocName;
  LPSTR pOutputFile;
  LPSTR pDatatype;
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

// The owning monitor's DeletePort for that port.  ERROR_UNKNOWN_PORT (1796) when no loaded
// monitor lists it; otherwise the monitor's result and error.
BOOL DeletePortA(LPSTR server, HWND window, LPSTR port_name);

// Every call above fails with RPC_S_SERVER_UNAVAILABLE (1722) while the machine's spooler is not
// running.
inline constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;
