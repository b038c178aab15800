// The library's entry, its export, and the monitor function table it hands the spooler.
#include <iterator>

#include "port_monitor/krlptrmn.h"
#include "port_monitor/krlptrmn_image.h"
#include "port_monitor/krlptrmn_strings.h"

namespace krlptrmn {

HINSTANCE ModuleInstance = nullptr;
PortRecord* PortList = nullptr;
CRITICAL_SECTION MonitorLock = {};
LPSTR RegistryRoot = nullptr;

// Puts every global back to its load-time value. MonitorLock is zeroed, so InitializeMonitorEx
// must initialize it again before any entry uses it.
void LoadTimeState() {
  ModuleInstance = nullptr;
  PortList = nullptr;
  MonitorLock = {};
  RegistryRoot = nullptr;
}

// The instance is recorded only on process attach. LoadStringA in EnumPorts reads the monitor name
// through it.
BOOL DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) ModuleInstance = instance;
  return TRUE;
}

BOOL InitializeMonitorEx(LPSTR registryRoot, LPMONITOR monitor) {
  // The lock must be initialized before the port list or any spooler entry can use it.
  InitializeCriticalSection(&MonitorLock);
  // The monitor keeps its own copy of the root. When this copy is null, the port-key helpers
  // create and delete no keys.
  RegistryRoot = DuplicateString(registryRoot);
  EnterCriticalSection(&MonitorLock);
  RefreshPortList();
  monitor->pfnEnumPorts = EnumPorts;
  monitor->pfnOpenPort = OpenPort;
  // Null slots tell the spooler that OpenPortEx, AddPort and ConfigurePort are not offered.
  monitor->pfnOpenPortEx = nullptr;
  monitor->pfnStartDocPort = StartDocPort;
  monitor->pfnWritePort = WritePort;
  monitor->pfnReadPort = ReadPort;
  monitor->pfnEndDocPort = EndDocPort;
  monitor->pfnClosePort = ClosePort;
  monitor->pfnAddPort = nullptr;
  monitor->pfnConfigurePort = nullptr;
  monitor->pfnDeletePort = DeletePort;
  monitor->pfnGetPrinterDataFromPort = GetPrinterDataFromPort;
  monitor->pfnSetPortTimeOuts = SetPortTimeOuts;
  LeaveCriticalSection(&MonitorLock);
  return TRUE;
}

namespace {

const LIBRARY_EXPORT kExports[] = {
    {INITIALIZE_MONITOR_EX_NAME, reinterpret_cast<FARPROC>(static_cast<INITIALIZE_MONITOR_EX>(InitializeMonitorEx))},
};

// Describes the loaded library: its file name, entry point, load-time reset, export table and
// string table.
const LIBRARY_IMAGE kImage = {
    "KRLPTRMN.DLL", DllEntryPoint, LoadTimeState, kExports, std::size(kExports), kStrings.data(), kStrings.size(),
};

}  // namespace

const LIBRARY_IMAGE& LibraryImage() { return kImage; }

}  // namespace krlptrmn
