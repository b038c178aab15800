// KRLPTRIN, the library the package's setup calls to register the port monitor KRLPTRMN with the
// print spooler, once it has checked that this Windows can run the USB printer port.
#pragma once

#include "platform/spooler/winspool.h"
#include "platform/win32/windows.h"

namespace krlptrin {

// ---- string table ------------------------------------------------------------------------------
inline constexpr UINT IDS_MONITOR_NAME = 1;
inline constexpr UINT IDS_ENVIRONMENT_WIN40 = 2;
inline constexpr UINT IDS_MONITOR_LIBRARY = 3;
inline constexpr UINT IDS_ENVIRONMENT_NT = 4;
// Message offsets from the language base.
inline constexpr UINT MSG_NOT_INSTALLED = 0;
inline constexpr UINT MSG_OSR_TOO_OLD = 1;
inline constexpr UINT MSG_OSR_UNSUPPORTED = 2;
inline constexpr UINT MSG_WINDOWS_UNSUPPORTED = 3;
inline constexpr UINT MSG_SYSTEM_UNSUPPORTED = 4;

inline constexpr UINT WARNING_BOX = MB_OKCANCEL | MB_ICONEXCLAMATION;  // 0x31
inline constexpr UINT ERROR_BOX = MB_OK | MB_ICONHAND;                 // 0x10

// ---- globals -----------------------------------------------------------------------------------
extern HINSTANCE ModuleInstance;

BOOL DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID reserved);
void LoadTimeState();
// The export: 0, ERROR_NOT_SUPPORTED, AddMonitorA's error or ERROR_ALREADY_EXISTS.
DWORD InstallPortMonitor();
using INSTALL_PORT_MONITOR = DWORD (*)();
inline constexpr char INSTALL_PORT_MONITOR_NAME[] = "InstallPortMonitor";

UINT GetLanguageBase();
// Shows message `offset` of the system's language in a box of that style; the button pressed.
int ShowMessage(UINT offset, UINT style);
// Windows 95: whether its build (or its USB stack's) is new enough.  ERROR_SUCCESS to install,
// ERROR_NOT_SUPPORTED to stop.
DWORD CheckWindows95Build();

}  // namespace krlptrin
