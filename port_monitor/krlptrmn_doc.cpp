// A document on a port: the device opened at its start and closed at its end, and the time-outs
// the spooler offers.
#include "port_monitor/krlptrmn.h"

namespace krlptrmn {

namespace {

// A pause in milliseconds between closing the handle left by an unfinished document and opening
// the device again.
constexpr DWORD kReopenPause = 100;

// The spooler's handle is the PortRecord pointer that OpenPort handed out.
PortRecord* Port(HANDLE handle) { return static_cast<PortRecord*>(handle); }

}  // namespace

BOOL StartDocPort(HANDLE handle, LPSTR, DWORD jobId, DWORD, LPBYTE) {
  PortRecord* port = Port(handle);
  EnterCriticalSection(&port->PortLock);
  // If a second StartDocPort arrives with no EndDocPort in between, the old handle is closed
  // first, so the new job opens the device fresh.
  if (port->Flags & PORT_DOC_STARTED) {
    CloseDeviceHandle(port);
    Sleep(kReopenPause);
  }
  port->JobId = jobId;
  // The stall clock and the busy marks are cleared, so time and transfers from an earlier job do
  // not count against this one.
  port->StallStart = 0;
  port->StallRunning = 0;
  port->ReadBusy = 0;
  port->WriteBusy = 0;
  if (!(port->Flags & PORT_VALID)) {
    SetLastError(ERROR_INVALID_HANDLE);
  } else {
    if (port->DeviceHandle == INVALID_HANDLE_VALUE) {
      // The path is "\\.\" followed by the port name. lstrcpynA copies at most TEXT_CHARS-1
      // characters plus the zero, so the result fits in 4+TEXT_CHARS bytes.
      char path[4 + TEXT_CHARS] = "\\\\.\\";
      lstrcpynA(path + 4, port->Name, TEXT_CHARS);
      port->DeviceHandle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    }
    // The stall and wait limits are reset to their defaults only when a device handle exists.
    if (port->DeviceHandle != INVALID_HANDLE_VALUE) {
      port->LongStallTimeout = LONG_STALL_TIMEOUT;
      port->ShortStallTimeout = SHORT_STALL_TIMEOUT;
      port->WriteWaitSlice = WRITE_WAIT_SLICE;
      port->ReadWait = READ_WAIT;
    }
  }
  BOOL started = FALSE;
  if (port->DeviceHandle != INVALID_HANDLE_VALUE) {
    port->Flags |= PORT_DOC_STARTED;
    started = TRUE;
  } else {
    port->Flags &= ~PORT_DOC_STARTED;  // an earlier document's flag must not keep the port busy
  }
  LeaveCriticalSection(&port->PortLock);
  return started;
}

// Always returns TRUE. If no document was started, nothing is touched.
BOOL EndDocPort(HANDLE handle) {
  PortRecord* port = Port(handle);
  EnterCriticalSection(&port->PortLock);
  if (port->Flags & PORT_DOC_STARTED) {
    CloseDeviceHandle(port);
    port->ReadBusy = 0;
    port->WriteBusy = 0;
    port->Flags &= ~PORT_DOC_STARTED;
  }
  LeaveCriticalSection(&port->PortLock);
  return TRUE;
}

// As EndDocPort, and the spooler lets go of the port.
BOOL ClosePort(HANDLE handle) {
  PortRecord* port = Port(handle);
  // EndDocPort takes and releases PortLock before MonitorLock is taken, so this call never holds
  // both locks at once.
  EndDocPort(handle);
  EnterCriticalSection(&MonitorLock);
  // An unmatched close leaves the count at zero instead of wrapping it.
  if (port->OpenCount != 0) --port->OpenCount;
  LeaveCriticalSection(&MonitorLock);
  return TRUE;
}

BOOL SetPortTimeOuts(HANDLE handle, LPCOMMTIMEOUTS, DWORD reserved) {
  PortRecord* port = Port(handle);
  EnterCriticalSection(&port->PortLock);
  // The offered time-outs are not stored. The call is accepted only while a document is running
  // and the reserved argument is zero.
  const BOOL accepted = (port->Flags & PORT_DOC_STARTED) && reserved == 0 ? TRUE : FALSE;
  LeaveCriticalSection(&port->PortLock);
  return accepted;
}

}  // namespace krlptrmn
