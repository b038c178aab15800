// What a port monitor library offers the spooler: its InitializeMonitorEx export fills this table
// with its entries (null where it offers none), in the order the Windows 95 and 98 spooler
// expects them.
#pragma once

#include "platform/vcomm/vcomm.h"
#include "platform/win32/user_types.h"
#include "platform/win32/win32_types.h"

using LPCOMMTIMEOUTS = _COMMTIMEOUTS*;

struct MONITOR {
  BOOL (*pfnEnumPorts)(LPSTR name, DWORD level, LPBYTE ports, DWORD size, LPDWORD needed, LPDWORD returned);
  BOOL (*pfnOpenPort)(LPSTR name, LPHANDLE port);
  BOOL (*pfnOpenPortEx)(LPSTR port_name, LPSTR printer_name, LPHANDLE port, MONITOR* monitor);
  BOOL (*pfnStartDocPort)(HANDLE port, LPSTR printer_name, DWORD job_id, DWORD level, LPBYTE doc_info);
  BOOL (*pfnWritePort)(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD written);
  BOOL (*pfnReadPort)(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD read);
  BOOL (*pfnEndDocPort)(HANDLE port);
  BOOL (*pfnClosePort)(HANDLE port);
  BOOL (*pfnAddPort)(LPSTR name, HWND window, LPSTR monitor_name);
  BOOL (*pfnConfigurePort)(LPSTR name, HWND window, LPSTR port_name);
  BOOL (*pfnDeletePort)(LPSTR name, HWND window, LPSTR port_name);
  BOOL (*pfnGetPrinterDataFromPort)(HANDLE port, DWORD control_id, LPSTR value_name, LPSTR in_buffer,
                                    DWORD in_size, LPSTR out_buffer, DWORD out_size, LPDWORD returned);
  BOOL (*pfnSetPortTimeOuts)(HANDLE port, LPCOMMTIMEOUTS timeouts, DWORD reserved);
};
using LPMONITOR = MONITOR*;

// The export the spooler looks up by this name when it loads a monitor: `registry_root` is the
// monitor's key under HKEY_LOCAL_MACHINE ("System\CurrentControlSet\Control\Print\Monitors\<name>").
using INITIALIZE_MONITOR_EX = BOOL (*)(LPSTR registry_root, LPMONITOR monitor);
inline constexpr char INITIALIZE_MONITOR_EX_NAME[] = "InitializeMonitorEx";
