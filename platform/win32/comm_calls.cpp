/*
 * Carries out the program's comm calls on a COM port handle. Each call looks up the handle in the
 * current program's handle table as a ComHandle and hands the work to that handle's comm file. On
 * failure it copies the comm file's own last error into the program's last error. A handle that is
 * no COM handle fails with ERROR_INVALID_HANDLE before the comm file is touched.
 */
#include "platform/win32/comm_calls.h"

#include "platform/win32/com_handle.h"
#include "platform/win32/last_error.h"
#include "platform/win32/program.h"

namespace {

// Runs `call` on the port behind `handle` and turns its bool into the BOOL the caller expects. The
// error is read from the comm file only after `call` fails, so it is the one that call left.
template <class Call>
BOOL on_port(HANDLE handle, Call call) {
  std::shared_ptr<win32::ComHandle> com = win32::Program::current().handles().find<win32::ComHandle>(handle);
  if (com == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (call(com->file())) return TRUE;
  SetLastError(com->file().last_error());
  return FALSE;
}

}  // namespace

BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue) {
  return on_port(hFile, [&](vcomm::CommFile& f) { return f.setup(dwInQueue, dwOutQueue); });
}
BOOL GetCommState(HANDLE hFile, DCB* lpDCB) {
  return on_port(hFile, [&](vcomm::CommFile& f) { return f.get_state(*lpDCB); });
}
BOOL SetCommState(HANDLE hFile, DCB* lpDCB) {
  return on_port(hFile, [&](vcomm::CommFile& f) { return f.set_state(*lpDCB); });
}
BOOL GetCommTimeouts(HANDLE hFile, COMMTIMEOUTS* lpCommTimeouts) {
  return on_port(hFile, [&](vcomm::CommFile& f) { return f.get_timeouts(*lpCommTimeouts); });
}
BOOL SetCommTimeouts(HANDLE hFile, COMMTIMEOUTS* lpCommTimeouts) {
  return on_port(hFile, [&](vcomm::CommFile& f) { return f.set_timeouts(*lpCommTimeouts); });
}
BOOL SetCommMask(HANDLE hFile, DWORD dwEvtMask) {
  return on_port(hFile, [&](vcomm::CommFile& f) { return f.set_mask(dwEvtMask); });
}
BOOL GetCommMask(HANDLE hFile, LPDWORD lpEvtMask) {
  return on_port(hFile, [&](vcomm::CommFile& f) { return f.get_mask(*lpEvtMask); });
}
// The OVERLAPPED is ignored, so the call blocks until the comm file reports an event.
BOOL WaitCommEvent(HANDLE hFile, LPDWORD lpEvtMask, LPOVERLAPPED) {
  return on_port(hFile, [&](vcomm::CommFile& f) { return f.wait_event(*lpEvtMask); });
}
BOOL EscapeCommFunction(HANDLE hFile, DWORD dwFunc) {
  return on_port(hFile, [&](vcomm::CommFile& f) { return f.escape(dwFunc); });
}
BOOL PurgeComm(HANDLE hFile, DWORD dwFlags) {
  return on_port(hFile, [&](vcomm::CommFile& f) { return f.purge(dwFlags); });
}
// The errors go through a local, so a null lpErrors still lets the comm file clear them; lpStat is
// passed on as it came.
BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, COMSTAT* lpStat) {
  return on_port(hFile, [&](vcomm::CommFile& f) {
    ULONG errors = 0;
    const bool ok = f.clear_error(errors, lpStat);
    if (lpErrors != nullptr) *lpErrors = errors;
    return ok;
  });
}
BOOL GetCommModemStatus(HANDLE hFile, LPDWORD lpModemStat) {
  return on_port(hFile, [&](vcomm::CommFile& f) { return f.modem_status(*lpModemStat); });
}
BOOL GetCommProperties(HANDLE hFile, COMMPROP* lpCommProp) {
  return on_port(hFile, [&](vcomm::CommFile& f) { return f.properties(*lpCommProp); });
}
BOOL TransmitCommChar(HANDLE hFile, char cChar) {
  return on_port(hFile, [&](vcomm::CommFile& f) { return f.transmit_char(cChar); });
}
