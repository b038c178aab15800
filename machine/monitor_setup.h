// The step of the package's setup that registers the port monitor: the setup program loads
// KRLPTRIN.DLL from the system folder and calls InstallPortMonitor.  Its message boxes go to the
// desktop's handler.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/win32_types.h"

namespace machine {

class Machine;

struct MonitorSetup {
  DWORD result = 0;                 // what InstallPortMonitor returned
  std::vector<std::string> leaks;   // what the setup program still held at its end, one line each
};

// Call from a simulated thread.  Throws Refused when the library cannot be loaded or lacks the
// export (the error code in the message).
MonitorSetup install_port_monitor(Machine& machine);

}  // namespace machine
