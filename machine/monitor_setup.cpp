/*
 * Runs the port-monitor step of setup as a simulated program. While attached to that program, it
 * loads the installer library, resolves its export, calls it and frees the library. It then turns
 * whatever the program's ledger still holds into leak lines and ends the program.
 */
#include "machine/monitor_setup.h"

#include <memory>

#include "machine/machine.h"
#include "monitor_installer/krlptrin.h"
#include "platform/win32/desktop.h"
#include "platform/win32/program.h"
#include "platform/win32/windows.h"

namespace machine {

namespace {

constexpr const char* kSetupProgram = "SETUP.EXE";
constexpr const char* kInstallerLibrary = "KRLPTRIN.DLL";

}  // namespace

MonitorSetup install_port_monitor(Machine& machine) {
  win32::Program setup(kSetupProgram,
                       win32::SystemServices{.kernel = &machine.kernel(), .desktop = &machine.desktop()});
  MonitorSetup outcome;
  {
    // The attachment ends at the closing brace, before the ledger is read, so holdings are counted
    // after the library has been freed.
    win32::Program::Attach attached(setup);
    HMODULE library = LoadLibraryA(kInstallerLibrary);
    if (library == nullptr) {
      throw Refused(std::string(kInstallerLibrary) + " cannot be loaded (error " + std::to_string(GetLastError()) + ")");
    }
    auto install = reinterpret_cast<krlptrin::INSTALL_PORT_MONITOR>(
        GetProcAddress(library, krlptrin::INSTALL_PORT_MONITOR_NAME));
    if (install == nullptr) {
      // Freed before throwing, so the refused path does not keep the library loaded.
      FreeLibrary(library);
      throw Refused(std::string(kInstallerLibrary) + " does not export " + krlptrin::INSTALL_PORT_MONITOR_NAME);
    }
    outcome.result = install();
    FreeLibrary(library);
  }
  for (const auto& [kind, count] : setup.ledger().holdings()) {
    outcome.leaks.push_back(std::to_string(count) + " " + kind + " left open");
  }
  setup.end();
  return outcome;
}

}  // namespace machine
