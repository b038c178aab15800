// What the port I/O entries ask of the printer device: pipe cancel and reset, the printer's
// status lines, and the stall clock and status-to-error rules built on them.
#include "port_monitor/krlptrmn.h"

namespace krlptrmn {

// Cancels any pipe still marked busy before the handle closes. The handle is then set back to
// INVALID_HANDLE_VALUE, so repeated calls do nothing and StartDocPort knows to open the device
// again.
void CloseDeviceHandle(PortRecord* port) {
  if (port->DeviceHandle == INVALID_HANDLE_VALUE) return;
  if (port->ReadBusy) PipeRequest(port, IOCTL_CANCEL_PIPE_REQUEST, READ_PIPE);
  if (port->WriteBusy) PipeRequest(port, IOCTL_CANCEL_PIPE_REQUEST, WRITE_PIPE);
  CloseHandle(port->DeviceHandle);
  port->DeviceHandle = INVALID_HANDLE_VALUE;
}

// The single input byte selects the pipe: WRITE_PIPE is 0 and READ_PIPE is 1. No output buffer is
// passed.
BOOL PipeRequest(PortRecord* port, DWORD code, BYTE pipe) {
  DWORD returned = 0;
  return DeviceIoControl(port->DeviceHandle, code, &pipe, sizeof(pipe), nullptr, 0, &returned, nullptr);
}

BOOL ReadPrinterLines(PortRecord* port, BYTE reg, BYTE* status, BYTE* ecr) {
  BYTE input[2] = {reg, 0};
  BYTE output[8] = {};
  DWORD returned = 0;
  // Three bytes are the minimum, because the ECR is read from output[2].
  if (!DeviceIoControl(port->DeviceHandle, IOCTL_GET_1284_REGISTER, input, sizeof(input), output, sizeof(output),
                       &returned, nullptr) ||
      returned < 3) {
    return FALSE;
  }
  *status = output[0];
  *ecr = output[2];
  return TRUE;
}

void AwaitCancelledTransfer(OVERLAPPED* overlapped) { WaitForSingleObject(overlapped->hEvent, INFINITE); }

BOOL StallElapsed(PortRecord* port, DWORD limit) {
  // A limit of 0 turns stall detection off, and the clock is not started.
  if (limit == 0) return FALSE;
  const DWORD now = GetTickCount();
  // The first call of a stall starts the clock. Later calls measure from that same start.
  if (!port->StallRunning) {
    port->StallStart = now;
    port->StallRunning = 1;
  }
  // Unsigned difference: right across the tick count's wrap.
  if (now - port->StallStart < limit) return FALSE;
  // The clock is reset when it fires, so the next call begins a new stall period.
  port->StallStart = 0;
  port->StallRunning = 0;
  return TRUE;
}

// Masking with 0xF8 drops the low three bits. For example, 0x7F masks to 0x78 and counts as not
// ready, and 0x87 masks to 0x80.
BOOL StatusNotReady(BYTE status) {
  const BYTE lines = status & 0xF8;
  return lines == 0x78 || lines == 0x80;
}

// The checks run in order and the first match wins. 0x28 gives out of paper, 0x38 (all three
// lines) gives not ready, 0x00 gives ERROR_IO_DEVICE, 0x18 gives ERROR_COUNTER_TIMEOUT and 0x08
// gives not ready.
DWORD StatusToError(BYTE status) {
  if (StatusNotReady(status)) return ERROR_NOT_READY;
  const BYTE all = STATUS_PERROR | STATUS_NFAULT | STATUS_SELECT;
  if ((status & all) == all) return ERROR_NOT_READY;
  if (status & STATUS_PERROR) return ERROR_OUT_OF_PAPER;
  if (!(status & STATUS_NFAULT)) return ERROR_IO_DEVICE;
  if (status & STATUS_SELECT) return ERROR_COUNTER_TIMEOUT;
  return ERROR_NOT_READY;
}

}  // namespace krlptrmn
