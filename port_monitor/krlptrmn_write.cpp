// WritePort: one overlapped write, waited for in slices; while it stalls, the printer's lines
// decide how long it may, and which error the spooler sees when it gives up.
#include "port_monitor/krlptrmn.h"

namespace krlptrmn {

namespace {

struct Outcome {
  BOOL ok;
  DWORD error;
};

constexpr Outcome kSuccess = {TRUE, 0};

NTSTATUS WriteStatus(const PortRecord* port) { return static_cast<NTSTATUS>(port->WriteOverlapped.Internal); }

bool EndedWithoutData(NTSTATUS status) { return status == STATUS_CANCELLED || status == STATUS_PENDING; }

// The write has ended (or `wait` says to wait for it): bytes moved or a clean end are success;
// a cancelled write that moved nothing is "success with 0 bytes" for the spooler to try again;
// anything else fails with the error the system made of its status.
Outcome FinishWrite(PortRecord* port, LPDWORD written, BOOL wait) {
  const BOOL done = GetOverlappedResult(port->DeviceHandle, &port->WriteOverlapped, written, wait);
  const DWORD error = done ? 0 : GetLastError();
  const NTSTATUS status = WriteStatus(port);
  if (*written > 0 || status == STATUS_SUCCESS) return kSuccess;
  PipeRequest(port, IOCTL_RESET_PIPE, WRITE_PIPE);
  if (EndedWithoutData(status)) return kSuccess;
  return {FALSE, error};
}

DWORD StallLimit(const PortRecord* port, BYTE* status, BYTE ecr) {
  if (ecr & ECR_FIFO_MODES) {
    // The bridge's FIFO hides the printer's lines: treat it as online.
    *status = STATUS_FIFO_MODE;
    return port->LongStallTimeout;
  }
  return (*status & STATUS_SELECT) ? port->LongStallTimeout : port->ShortStallTimeout;
}

// The stall limit is reached: cancel the write, wait until the driver has let go of the
// caller's buffer, and report what moved or the printer's error.
Outcome GiveUp(PortRecord* port, LPDWORD written, BYTE status) {
  if (!PipeRequest(port, IOCTL_CANCEL_PIPE_REQUEST, WRITE_PIPE)) {
    const DWORD error = GetLastError();
    CloseDeviceHandle(port);
    return {FALSE, error};
  }
  const DWORD mapped = StatusToError(status);
  AwaitCancelledTransfer(&port->WriteOverlapped);
  const BOOL done = GetOverlappedResult(port->DeviceHandle, &port->WriteOverlapped, written, FALSE);
  const DWORD error = done ? 0 : GetLastError();
  const NTSTATUS result = WriteStatus(port);
  Outcome outcome = kSuccess;
  if (*written == 0 && result != STATUS_SUCCESS) outcome = {FALSE, EndedWithoutData(result) ? mapped : error};
  PipeRequest(port, IOCTL_RESET_PIPE, WRITE_PIPE);
  return outcome;
}

Outcome WaitForWrite(PortRecord* port, LPDWORD written) {
  for (;;) {
    const DWORD wait = WaitForSingleObject(port->WriteOverlapped.hEvent, port->WriteWaitSlice);
    if (wait == WAIT_OBJECT_0) return FinishWrite(port, written, FALSE);
    if (wait != WAIT_TIMEOUT) {
      const DWORD error = GetLastError();
      if (PipeRequest(port, IOCTL_CANCEL_PIPE_REQUEST, WRITE_PIPE)) {
        PipeRequest(port, IOCTL_RESET_PIPE, WRITE_PIPE);
      } else {
        CloseDeviceHandle(port);
      }
      return {FALSE, error};
    }
    BYTE status = 0;
    BYTE ecr = 0;
    if (!ReadPrinterLines(port, 1, &status, &ecr)) {
      status = STATUS_FIFO_MODE;
      ecr = ECR_FIFO_MODES;
    }
    const DWORD limit = StallLimit(port, &status, ecr);
    if (StallElapsed(port, limit)) return GiveUp(port, written, status);
  }
}

Outcome SendData(PortRecord* port, LPBYTE buffer, DWORD size, LPDWORD written) {
  if (WriteFile(port->DeviceHandle, buffer, size, written, &port->WriteOverlapped)) {
    return FinishWrite(port, written, TRUE);
  }
  const DWORD error = GetLastError();
  if (error != ERROR_IO_PENDING) return {FALSE, error};  // refused at once: nothing to wait for
  return WaitForWrite(port, written);
}

}  // namespace

BOOL WritePort(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD written) {
  auto* port = static_cast<PortRecord*>(handle);
  EnterCriticalSection(&port->PortLock);
  *written = 0;
  Outcome outcome = {FALSE, 0};
  if (port->DeviceHandle == INVALID_HANDLE_VALUE) {
    outcome = {FALSE, 0};
  } else if (port->WriteBusy) {
    outcome = {FALSE, ERROR_BUSY};
  } else {
    port->WriteBusy = 1;
    port->StallStart = 0;
    port->StallRunning = 0;
    outcome = SendData(port, buffer, size, written);
    port->StallStart = 0;
    port->StallRunning = 0;
    port->WriteBusy = 0;
  }
  SetLastError(outcome.error);
  LeaveCriticalSection(&port->PortLock);
  return outcome.ok;
}

}  // namespace krlptrmn
