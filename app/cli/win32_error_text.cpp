/*
 * Maps a Win32 error code to its system message text using a fixed table of twelve entries. Any
 * code the table lacks falls back to "Error N.".
 */
#include "app/cli/win32_error_text.h"

#include <array>
#include <utility>

#include "platform/win32/windows.h"

namespace app {

std::string win32_error_text(DWORD error) {
  static constexpr std::array<std::pair<DWORD, const char*>, 12> kTexts = {{
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
      {ERROR_ACCESS_DENIED, "Access is denied."},
      {ERROR_INVALID_HANDLE, "The handle is invalid."},
      {ERROR_NOT_READY, "The device is not ready."},
      {ERROR_OUT_OF_PAPER, "The printer is out of paper."},
      {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
      {ERROR_NOT_SUPPORTED, "The network request is not supported."},
      {ERROR_BUSY, "The requested resource is in use."},
      {ERROR_OPERATION_ABORTED, "The I/O operation has been aborted because of either a thread exit or an application request."},
      {ERROR_IO_DEVICE, "The request could not be performed because of an I/O device error."},
      {ERROR_COUNTER_TIMEOUT, "A serial I/O operation completed because the time-out period expired."},
      {ERROR_UNKNOWN_PORT, "The specified port is unknown."},
  }};
  // A linear scan in which the first matching code wins; twelve entries make a map unnecessary.
  for (const auto& [code, text] : kTexts) {
    if (code == error) return text;
  }
  // Example: the unlisted code 1234 gives "Error 1234.".
  return "Error " + std::to_string(error) + ".";
}

}  // namespace app
