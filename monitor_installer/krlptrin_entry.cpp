// The library's entry and its one export.
#include <iterator>

#include "monitor_installer/krlptrin.h"
#include "monitor_installer/krlptrin_image.h"
#include "monitor_installer/krlptrin_strings.h"

namespace krlptrin {

// Set on process attach and passed by LoadText to LoadStringA, so that strings come from this
// library's table; LoadTimeState clears it again.
HINSTANCE ModuleInstance = nullptr;

void LoadTimeState() { ModuleInstance = nullptr; }

BOOL DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) ModuleInstance = instance;
  return TRUE;
}

namespace {

// The one export, listed under the name InstallPortMonitor and typed with INSTALL_PORT_MONITOR's
// signature.
const LIBRARY_EXPORT kExports[] = {
    {INSTALL_PORT_MONITOR_NAME, reinterpret_cast<FARPROC>(static_cast<INSTALL_PORT_MONITOR>(InstallPortMonitor))},
};

// The file name, entry, load-time reset, exports and kStrings together, as LibraryImage returns
// them.
const LIBRARY_IMAGE kImage = {
    "KRLPTRIN.DLL", DllEntryPoint, LoadTimeState, kExports, std::size(kExports), kStrings.data(), kStrings.size(),
};

}  // namespace

const LIBRARY_IMAGE& LibraryImage() { return kImage; }

}  // namespace krlptrin
