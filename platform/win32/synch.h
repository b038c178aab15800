// Handles in general, events and waits.
#pragma once

#include "platform/win32/win32_types.h"

// Closes any handle of the program's table; FALSE with ERROR_INVALID_HANDLE for one not open.
BOOL CloseHandle(HANDLE hObject);

// A manual-reset (bManualReset) or auto-reset event; the name is not used (events here are not
// shared between programs).
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);

// Waits on an event (or a device handle, signalled when a request on it completes) for up to
// dwMilliseconds of virtual time (INFINITE: no limit): WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED
// with ERROR_INVALID_HANDLE for a handle that is not open or cannot be waited on.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
