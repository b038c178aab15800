// GetPrinterDataFromPort: the printer's IEEE 1284 device ID, a printer reset, the ready check,
// and any other control passed to the driver as it is.
#include "port_monitor/krlptrmn.h"

namespace krlptrmn {

namespace {

constexpr DWORD kIdSettle = 10;
constexpr DWORD kResetHold = 50;
constexpr BYTE kModeCompatibility = 0;
constexpr BYTE kModeEpp = 5;
constexpr BYTE kFifosEmpty = 0x03;
constexpr BYTE kResetControl[2] = {0x48, 2};  // nInit and nSelectIn low on the control register
constexpr BYTE kCommandOne = 1;

struct CallerBuffers {
  LPSTR in;
  DWORD inSize;
  LPSTR out;
  DWORD outSize;
  LPDWORD returned;
};

// A request with the caller's buffers.  It never reports more than the buffer holds: an answer
// longer than the buffer fails with ERROR_INSUFFICIENT_BUFFER and the length it needs.
BOOL CallerRequest(PortRecord* port, DWORD code, const CallerBuffers& caller) {
  DWORD got = 0;
  const BOOL ok = DeviceIoControl(port->DeviceHandle, code, caller.in, caller.inSize, caller.out, caller.outSize,
                                  &got, nullptr);
  *caller.returned = got;
  if (got > caller.outSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  return ok;
}

BOOL Plain(PortRecord* port, DWORD code, const BYTE* input = nullptr, DWORD inSize = 0) {
  DWORD returned = 0;
  return DeviceIoControl(port->DeviceHandle, code, const_cast<BYTE*>(input), inSize, nullptr, 0, &returned,
                         nullptr);
}

bool OutsideCompatibility(BYTE ecr) {
  const BYTE mode = ecr >> 5;
  return mode != kModeCompatibility && mode != kModeEpp;
}

// The ID the driver read before, without disturbing the bus.  The driver tells its length only
// to a request without an output buffer, so that is asked first.  A driver that never read the
// ID holds none: an empty answer would claim the printer has no ID, so the printer is not ready
// to tell it yet.
BOOL CachedDeviceId(PortRecord* port, const CallerBuffers& caller) {
  DWORD needed = 0;
  const BOOL told =
      DeviceIoControl(port->DeviceHandle, IOCTL_GET_INTERNAL_DEVICE_ID, nullptr, 0, nullptr, 0, &needed, nullptr);
  if (told && needed == 0) {
    SetLastError(ERROR_NOT_READY);
    return FALSE;
  }
  if (told && needed > caller.outSize) {
    *caller.returned = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  return CallerRequest(port, IOCTL_GET_INTERNAL_DEVICE_ID, caller);
}

BOOL DeviceId(PortRecord* port, const CallerBuffers& caller) {
  if (port->ReadBusy || port->WriteBusy) return CachedDeviceId(port, caller);
  Sleep(kIdSettle);
  BYTE status = 0;
  BYTE ecr = 0;
  if (ReadPrinterLines(port, 6, &status, &ecr) && (ecr & kFifosEmpty) == kFifosEmpty) {
    if (OutsideCompatibility(ecr)) {
      Plain(port, IOCTL_SOFT_RESET);
      Plain(port, IOCTL_1284_TERMINATE);
    }
    return CallerRequest(port, IOCTL_GET_DEVICE_ID, caller);
  }
  return CachedDeviceId(port, caller);
}

BOOL ResetPrinter(PortRecord* port, const CallerBuffers& caller) {
  BYTE status = 0;
  BYTE ecr = 0;
  if (!ReadPrinterLines(port, 0, &status, &ecr)) ecr = 0;
  DWORD ignored = 0;
  DeviceIoControl(port->DeviceHandle, IOCTL_SOFT_RESET, caller.in, caller.inSize, caller.out, caller.outSize,
                  &ignored, nullptr);
  if (OutsideCompatibility(ecr)) {
    Plain(port, IOCTL_1284_TERMINATE);
  } else {
    Plain(port, IOCTL_ISSUE_CMD, &kCommandOne, sizeof(kCommandOne));
  }
  Plain(port, IOCTL_SET_1284_REGISTER, kResetControl, sizeof(kResetControl));
  Sleep(kResetHold);
  return Plain(port, IOCTL_SOFT_RESET);
}

// Not ready only when two reads in a row say so.
BOOL ReadyCheck(PortRecord* port) {
  BYTE status = 0;
  BYTE ecr = 0;
  for (int read = 0; read < 2; ++read) {
    if (!ReadPrinterLines(port, 0, &status, &ecr) || !StatusNotReady(status)) return TRUE;
  }
  SetLastError(ERROR_NOT_READY);
  return FALSE;
}

}  // namespace

BOOL GetPrinterDataFromPort(HANDLE handle, DWORD controlId, LPSTR, LPSTR inBuffer, DWORD inSize, LPSTR outBuffer,
                            DWORD outSize, LPDWORD returned) {
  auto* port = static_cast<PortRecord*>(handle);
  EnterCriticalSection(&port->PortLock);
  *returned = 0;
  const CallerBuffers caller = {inBuffer, inSize, outBuffer, outSize, returned};
  BOOL ok = FALSE;
  if (port->DeviceHandle == INVALID_HANDLE_VALUE) {
    SetLastError(0);
  } else if (!(port->Flags & PORT_DOC_STARTED)) {
    ok = FALSE;
  } else if (controlId == CONTROL_DEVICE_ID) {
    ok = DeviceId(port, caller);
  } else if (controlId == CONTROL_RESET) {
    ok = ResetPrinter(port, caller);
  } else if (controlId == CONTROL_READY_CHECK) {
    ok = ReadyCheck(port);
  } else {
    ok = CallerRequest(port, controlId, caller);
  }
  LeaveCriticalSection(&port->PortLock);
  return ok;
}

}  // namespace krlptrmn
