// ReadPort: what the printer sends back, in whole 64-byte packets, waited for a short while.
#include <cstring>

#include "port_monitor/krlptrmn.h"

namespace krlptrmn {

namespace {

constexpr DWORD kPacket = 64;

void CloseReadDevice(PortRecord* port) {
  CloseHandle(port->DeviceHandle);
  port->DeviceHandle = INVALID_HANDLE_VALUE;
}

// The read has ended: a cancelled one keeps the bytes that came; one that failed below reports
// its error (0 when it ended well).
DWORD FinishRead(PortRecord* port, LPDWORD read) {
  const BOOL done = GetOverlappedResult(port->DeviceHandle, &port->ReadOverlapped, read, FALSE);
  const DWORD error = done ? 0 : GetLastError();
  const auto status = static_cast<NTSTATUS>(port->ReadOverlapped.Internal);
  if (status == STATUS_SUCCESS) return 0;
  if (!PipeRequest(port, IOCTL_RESET_PIPE, READ_PIPE)) CloseReadDevice(port);
  if (status == STATUS_CANCELLED || status == STATUS_PENDING) return 0;
  *read = 0;
  return error;
}

// Nothing came within the wait: cancel the read and let it end.
DWORD AbandonRead(PortRecord* port, LPDWORD read) {
  if (!PipeRequest(port, IOCTL_CANCEL_PIPE_REQUEST, READ_PIPE)) {
    const DWORD error = GetLastError();
    CloseReadDevice(port);
    return error;
  }
  AwaitCancelledTransfer(&port->ReadOverlapped);
  return FinishRead(port, read);
}

DWORD ReceiveData(PortRecord* port, LPBYTE buffer, DWORD size, LPDWORD read) {
  if (ReadFile(port->DeviceHandle, buffer, size, read, &port->ReadOverlapped)) return FinishRead(port, read);
  const DWORD error = GetLastError();
  if (error != ERROR_IO_PENDING) return error;
  const DWORD wait = WaitForSingleObject(port->ReadOverlapped.hEvent, port->ReadWait);
  if (wait == WAIT_OBJECT_0) return FinishRead(port, read);
  if (wait == WAIT_TIMEOUT) return AbandonRead(port, read);
  const DWORD waitError = GetLastError();
  if (PipeRequest(port, IOCTL_CANCEL_PIPE_REQUEST, READ_PIPE)) {
    PipeRequest(port, IOCTL_RESET_PIPE, READ_PIPE);
  } else {
    CloseReadDevice(port);
  }
  return waitError;
}

}  // namespace

BOOL ReadPort(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD read) {
  auto* port = static_cast<PortRecord*>(handle);
  EnterCriticalSection(&port->PortLock);
  *read = 0;
  DWORD error = 0;
  BOOL ok = FALSE;
  if (port->DeviceHandle == INVALID_HANDLE_VALUE) {
    error = 0;
  } else if (port->ReadBusy) {
    error = ERROR_BUSY;
  } else {
    port->ReadBusy = 1;
    if (size != 0) std::memset(buffer, 0, size);
    const DWORD whole = size - size % kPacket;
    if (whole != 0) error = ReceiveData(port, buffer, whole, read);
    ok = error == 0 ? TRUE : FALSE;
    port->ReadBusy = 0;
  }
  SetLastError(error);
  LeaveCriticalSection(&port->PortLock);
  return ok;
}

}  // namespace krlptrmn
