// CreateFileA, ReadFile, WriteFile, DeviceIoControl, GetOverlappedResult and CancelIo on the
// program's handles: device files and COM ports.
#include <cctype>
#include <span>
#include <string>
#include <string_view>

#include "platform/win32/com_handle.h"
#include "platform/win32/device_file.h"
#include "platform/win32/device_io.h"
#include "platform/win32/error_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/program.h"

namespace win32 {
namespace {

// A name starting with "\\.\" loses that prefix and, unless it is a COM port, goes to the kernel
// as "\DosDevices\" plus the rest, so "\\.\VXDLINK" opens "\DosDevices\VXDLINK".
constexpr std::string_view kDevicePrefix = "\\\\.\\";
constexpr std::string_view kDosDevices = "\\DosDevices\\";

// "COM" and a number, in any letter case.
bool is_com_name(std::string_view name) {
  // "COM" plus one to three digits: "COM1" and "COM999" pass; "COM" alone and "COM1234" fail on
  // length, and "COMX" fails on the digit test.
  if (name.size() < 4 || name.size() > 6) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return false;
  }
  for (char c : name.substr(3)) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

// Sets the last error and gives FALSE in one expression, so a call can fail with one return
// statement.
BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The event an OVERLAPPED names; false when it names a handle that is no event.
bool overlapped_event(LPOVERLAPPED overlapped, std::shared_ptr<EventObject>& event) {
  // No OVERLAPPED, or one without an event, is accepted with `event` left null. A non-null hEvent
  // must be an event in the program's handle table.
  if (overlapped == nullptr || overlapped->hEvent == nullptr) return true;
  event = Program::current().handles().find<EventObject>(overlapped->hEvent);
  return event != nullptr;
}

// A COM port's reads and writes finish within the call; with an OVERLAPPED a success is
// reported there too, as for a device request that completed at once.
BOOL finish_on_port(vcomm::CommFile& port, bool ok, ULONG count, LPDWORD bytes, LPOVERLAPPED overlapped,
                    const std::shared_ptr<EventObject>& event) {
  // The count is stored even on failure, so the caller sees how much a failed read or write moved.
  if (bytes != nullptr) *bytes = count;
  if (!ok) return fail(port.last_error());
  // Internal and InternalHigh are filled in as finished, so GetOverlappedResult later returns at
  // once instead of waiting.
  if (overlapped != nullptr) {
    overlapped->Internal = static_cast<ULONG_PTR>(STATUS_SUCCESS);
    overlapped->InternalHigh = count;
    if (event != nullptr) event->set();
  }
  return TRUE;
}

// Reads and writes on either kind of handle.
BOOL read_or_write(HANDLE handle, const kernel::UserRequest& request, LPDWORD bytes, LPOVERLAPPED overlapped) {
  std::shared_ptr<HandleObject> object = Program::current().handles().find(handle);
  std::shared_ptr<EventObject> event;
  // An unknown handle and an OVERLAPPED event that is no event both give ERROR_INVALID_HANDLE.
  if (object == nullptr || !overlapped_event(overlapped, event)) return fail(ERROR_INVALID_HANDLE);
  // A device file takes the request with its OVERLAPPED and event and may leave it pending. A COM
  // port does the work here: IRP_MJ_READ fills the output buffer, and any other major sends the
  // input buffer.
  if (auto device = std::dynamic_pointer_cast<DeviceFile>(object)) {
    return device->transfer(request, bytes, overlapped, std::move(event));
  }
  if (auto com = std::dynamic_pointer_cast<ComHandle>(object)) {
    vcomm::CommFile& port = com->file();
    ULONG count = 0;
    const bool ok = request.major == IRP_MJ_READ
                        ? port.read(std::span(static_cast<std::uint8_t*>(request.output), request.output_length), count)
                        : port.write(std::span(static_cast<const std::uint8_t*>(request.input), request.input_length),
                                     count);
    return finish_on_port(port, ok, count, bytes, overlapped, event);
  }
  // Any other kind of handle object in the table cannot be read or written.
  return fail(ERROR_INVALID_HANDLE);
}

// OffsetHigh is the top 32 bits: OffsetHigh 1 with Offset 16 gives 4294967312. Without an
// OVERLAPPED the offset is 0.
LONGLONG offset_of(LPOVERLAPPED overlapped) {
  if (overlapped == nullptr) return 0;
  return static_cast<LONGLONG>(static_cast<ULONGLONG>(overlapped->OffsetHigh) << 32 | overlapped->Offset);
}

}  // namespace
}  // namespace win32

using win32::Program;

HANDLE CreateFileA(LPCSTR lpFileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD dwFlagsAndAttributes, HANDLE) {
  Program& program = Program::current();
  // A null name is treated as empty and ends in ERROR_FILE_NOT_FOUND.
  std::string_view name = lpFileName != nullptr ? lpFileName : "";
  const bool device_path = name.starts_with(win32::kDevicePrefix);
  if (device_path) name.remove_prefix(win32::kDevicePrefix.size());

  // "COM5" and "\\.\COM5" both reach the serial stack. On a machine without one, plain "COM5" is
  // not found, and "\\.\COM5" goes to the kernel.
  if (win32::is_com_name(name) && program.services().serial_stack != nullptr) {
    ULONG error = ERROR_SUCCESS;
    std::unique_ptr<vcomm::CommFile> port = vcomm::CommFile::open(*program.services().serial_stack, name, error);
    if (port == nullptr) {
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    return program.handles().insert(std::make_shared<win32::ComHandle>(std::move(port)));
  }
  // Files on the machine's drives join here.
  if (!device_path || name.empty() || program.services().kernel == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  NTSTATUS status = STATUS_SUCCESS;
  std::shared_ptr<win32::DeviceFile> file =
      win32::DeviceFile::open(*program.services().kernel, std::string(win32::kDosDevices) + std::string(name),
                              (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0, status);
  if (file == nullptr) {
    // The NT status is kept alongside the Win32 error it maps to.
    program.set_last_status(status);
    SetLastError(win32::error_of_status(status));
    return INVALID_HANDLE_VALUE;
  }
  return program.handles().insert(std::move(file));
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  kernel::UserRequest request;
  request.major = IRP_MJ_READ;
  request.output = lpBuffer;
  request.output_length = nNumberOfBytesToRead;
  request.offset = win32::offset_of(lpOverlapped);
  return win32::read_or_write(hFile, request, lpNumberOfBytesRead, lpOverlapped);
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
  kernel::UserRequest request;
  request.major = IRP_MJ_WRITE;
  request.input = lpBuffer;
  request.input_length = nNumberOfBytesToWrite;
  request.offset = win32::offset_of(lpOverlapped);
  return win32::read_or_write(hFile, request, lpNumberOfBytesWritten, lpOverlapped);
}

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped) {
  auto device = Program::current().handles().find<win32::DeviceFile>(hDevice);
  std::shared_ptr<win32::EventObject> event;
  if (device == nullptr || !win32::overlapped_event(lpOverlapped, event)) return win32::fail(ERROR_INVALID_HANDLE);
  kernel::UserRequest request;
  request.major = IRP_MJ_DEVICE_CONTROL;
  request.code = dwIoControlCode;
  request.input = lpInBuffer;
  // A length without a buffer is dropped, so the driver never sees a size for a null buffer.
  request.input_length = lpInBuffer != nullptr ? nInBufferSize : 0;
  request.output = lpOutBuffer;
  request.output_length = lpOutBuffer != nullptr ? nOutBufferSize : 0;
  return device->transfer(request, lpBytesReturned, lpOverlapped, std::move(event));
}

BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait) {
  std::shared_ptr<win32::HandleObject> object = Program::current().handles().find(hFile);
  std::shared_ptr<win32::EventObject> event;
  if (object == nullptr || lpOverlapped == nullptr || !win32::overlapped_event(lpOverlapped, event))
    return win32::fail(ERROR_INVALID_HANDLE);
  // A pending request is awaited on the OVERLAPPED's own event if it has one, else on the handle's
  // waitable. Without bWait, or with nothing to wait on, the call gives ERROR_IO_INCOMPLETE.
  if (lpOverlapped->Internal == static_cast<ULONG_PTR>(STATUS_PENDING)) {
    // Without an event of its own the request signals the handle.
    PKEVENT signal = event != nullptr ? event->waitable() : object->waitable();
    if (!bWait || signal == nullptr) return win32::fail(ERROR_IO_INCOMPLETE);
    win32::wait_for(signal, INFINITE);
    // A device handle's event is set when any of its requests completes, so the one asked about
    // may still be pending after the wait.
    if (lpOverlapped->Internal == static_cast<ULONG_PTR>(STATUS_PENDING)) return win32::fail(ERROR_IO_INCOMPLETE);
  }
  if (lpNumberOfBytesTransferred != nullptr) *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
  // Internal carries the NT status as an unsigned value; it is turned back into an NTSTATUS before
  // it is tested and mapped to a Win32 error.
  const auto status = static_cast<NTSTATUS>(static_cast<ULONG>(lpOverlapped->Internal));
  if (NT_SUCCESS(status)) return TRUE;
  return win32::fail(win32::error_of_status(status));
}

BOOL CancelIo(HANDLE hFile) {
  std::shared_ptr<win32::HandleObject> object = Program::current().handles().find(hFile);
  if (object == nullptr) return win32::fail(ERROR_INVALID_HANDLE);
  // Only requests on a device file that the calling thread started are cancelled. On any other
  // handle the call succeeds and does nothing.
  if (auto device = std::dynamic_pointer_cast<win32::DeviceFile>(object)) device->cancel_own();
  return TRUE;
}
