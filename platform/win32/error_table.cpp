/*
 * Turns the system's own codes into the Win32 errors programs read. error_of_status scans a fixed
 * table of status and error pairs in order, and error_of_port_code switches on a serial port
 * driver's code. Both functions keep no state.
 */
#include "platform/win32/error_table.h"

#include <array>
#include <utility>

#include "platform/vcomm/vcomm.h"

namespace win32 {
namespace {

// Statuses that the kernel header does not name are spelled out here so the table can list them.
constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022);
constexpr NTSTATUS kSharingViolation = static_cast<NTSTATUS>(0xC0000043);
constexpr NTSTATUS kObjectPathNotFound = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS kDeviceNotReady = static_cast<NTSTATUS>(0xC00000A3);
constexpr NTSTATUS kDeviceDataError = static_cast<NTSTATUS>(0xC000009C);
constexpr NTSTATUS kIoTimeout = static_cast<NTSTATUS>(0xC00000B5);
constexpr NTSTATUS kBufferOverflow = static_cast<NTSTATUS>(0x80000005);
constexpr NTSTATUS kDeviceBusy = static_cast<NTSTATUS>(0x80000011);

// The size template argument must equal the number of pairs. Several statuses share an error (two
// give ERROR_INVALID_FUNCTION, two ERROR_FILE_NOT_FOUND), but each status appears only once.
constexpr std::array<std::pair<NTSTATUS, ULONG>, 28> kStatusErrors{{
    {STATUS_SUCCESS, ERROR_SUCCESS},
    {STATUS_PENDING, ERROR_IO_PENDING},
    {STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
    {STATUS_NOT_IMPLEMENTED, ERROR_INVALID_FUNCTION},
    {STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
    {STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
    {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
    {STATUS_NO_SUCH_DEVICE, ERROR_FILE_NOT_FOUND},
    {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    {kObjectPathNotFound, ERROR_PATH_NOT_FOUND},
    {STATUS_OBJECT_NAME_INVALID, ERROR_INVALID_NAME},
    {STATUS_OBJECT_NAME_COLLISION, ERROR_ALREADY_EXISTS},
    {kAccessDenied, ERROR_ACCESS_DENIED},
    {STATUS_DELETE_PENDING, ERROR_ACCESS_DENIED},
    {kSharingViolation, ERROR_SHARING_VIOLATION},
    {STATUS_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
    {STATUS_INSUFFICIENT_RESOURCES, ERROR_NO_SYSTEM_RESOURCES},
    {STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
    {kBufferOverflow, ERROR_MORE_DATA},
    {STATUS_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
    {kDeviceBusy, ERROR_BUSY},
    {kDeviceNotReady, ERROR_NOT_READY},
    {kDeviceDataError, ERROR_CRC},
    {kIoTimeout, ERROR_SEM_TIMEOUT},
    {STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
    {STATUS_IO_DEVICE_ERROR, ERROR_IO_DEVICE},
    {STATUS_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED},
    {STATUS_DEVICE_REMOVED, ERROR_DEVICE_REMOVED},
}};

}  // namespace

ULONG error_of_status(NTSTATUS status) {
  // Linear scan of 28 entries; the first pair whose status is equal gives the answer.
  for (const auto& [known, error] : kStatusErrors) {
    if (known == status) return error;
  }
  // A status missing from the table is not passed through; a driver's own code comes back as this
  // error.
  return ERROR_MR_MID_NOT_FOUND;
}

ULONG error_of_port_code(LONG port_error) {
  switch (port_error) {
    // Listed codes are matched before the sign test in default, so none of them falls into it.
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
    default:
      // Any positive value not listed above is read as communication error bits; zero and any
      // negative value not listed give ERROR_GEN_FAILURE.
      return port_error > 0 ? ERROR_OPERATION_ABORTED : ERROR_GEN_FAILURE;
  }
}

}  // namespace win32
