// The Win32 error an application sees when a port function fails, from the code the port driver
// left (its dwLastError, or the error out-value of the open entry).
#pragma once

#include "platform/vcomm/vcomm.h"

namespace vcomm {

// IE_HARDWARE: no such port (ERROR_FILE_NOT_FOUND); IE_OPEN: open already (ERROR_ACCESS_DENIED);
// a bad setting or escape code: ERROR_INVALID_PARAMETER; a record too small:
// ERROR_INSUFFICIENT_BUFFER; communication errors (positive CE_* bits) that stopped the call:
// ERROR_OPERATION_ABORTED; no code at all, or one unknown: ERROR_GEN_FAILURE.
ULONG win32_error_of(LONG port_error);

}  // namespace vcomm
