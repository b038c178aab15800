// The spooler's calls as programs make them.  As on the system, where a call travels to the
// spooler's process, the work is done as the spooler's program (a monitor's handles and blocks
// are the spooler's); the caller gets the result and the last error.
#include "platform/spooler/winspool.h"

#include <functional>

#include "platform/spooler/spooler.h"
#include "platform/win32/last_error.h"

namespace {

BOOL call_spooler(const std::function<BOOL(spooler::Spooler&)>& call) {
  spooler::Spooler* running = spooler::Spooler::of(win32::Program::current().services().kernel);
  if (running == nullptr) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return FALSE;
  }
  BOOL result = FALSE;
  DWORD error = ERROR_SUCCESS;
  {
    win32::Program::Attach attached(running->program());
    result = call(*running);
    error = GetLastError();
  }
  SetLastError(error);
  return result;
}

}  // namespace

BOOL AddMonitorA(LPSTR /*server*/, DWORD level, LPBYTE monitor) {
  return call_spooler([&](spooler::Spooler& s) { return s.add_monitor(level, monitor); });
}

BOOL EnumPortsA(LPSTR /*server*/, DWORD level, LPBYTE ports, DWORD size, LPDWORD needed, LPDWORD returned) {
  return call_spooler([&](spooler::Spooler& s) { return s.enum_ports(level, ports, size, needed, returned); });
}

BOOL DeletePortA(LPSTR /*server*/, HWND /*window*/, LPSTR port_name) {
  return call_spooler([&](spooler::Spooler& s) { return s.delete_port(port_name); });
}
