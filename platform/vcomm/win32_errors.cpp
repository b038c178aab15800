/*
 * Maps a port driver's error code to the Win32 error an application gets.
 */
#include "platform/vcomm/win32_errors.h"

#include "platform/vcomm/win32_comm.h"

namespace vcomm {

ULONG win32_error_of(LONG port_error) {
  switch (port_error) {
    case IE_HARDWARE:
      return ERROR_FILE_NOT_FOUND;
    case IE_OPEN:
      return ERROR_ACCESS_DENIED;
    case IE_DEFAULT:
    case IE_BYTESIZE:
    case IE_BAUDRATE:
    case IE_EXTINVALID:
      return ERROR_INVALID_PARAMETER;
    case IE_INVALIDSIZE:
      return ERROR_INSUFFICIENT_BUFFER;
    // Unlisted codes: positive ones (CE_* bits) give ERROR_OPERATION_ABORTED; zero and negatives
    // such as IE_NOPEN give ERROR_GEN_FAILURE.
    default:
      return port_error > 0 ? ERROR_OPERATION_ABORTED : ERROR_GEN_FAILURE;
  }
}

}  // namespace vcomm
