// The one place where the system's own codes become the Win32 errors a program sees through
// GetLastError: the status a kernel request completed with, and the code a serial port driver left.
#pragma once

#include "platform/kernel/wdm.h"
#include "platform/win32/winerror.h"

namespace win32 {

// STATUS_SUCCESS is ERROR_SUCCESS; a status the table does not know (a driver's own codes among
// them) is ERROR_MR_MID_NOT_FOUND (317), as the system answers.
ULONG error_of_status(NTSTATUS status);

// A port function's dwLastError (or the open entry's error out-value).  IE_HARDWARE: no such port
// (ERROR_FILE_NOT_FOUND); IE_OPEN: open already (ERROR_ACCESS_DENIED); a bad setting or escape
// code: ERROR_INVALID_PARAMETER; a record too small: ERROR_INSUFFICIENT_BUFFER; communication
// errors (positive CE_* bits) that stopped the call: ERROR_OPERATION_ABORTED; no code at all, or
// one unknown: ERROR_GEN_FAILURE.
ULONG error_of_port_code(LONG port_error);

}  // namespace win32
