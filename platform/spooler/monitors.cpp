// Port monitors: those registered load at boot, AddMonitorA registers and loads one more.
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/spooler/spooler_impl.h"
#include "platform/win32/desktop.h"
#include "platform/win32/windows.h"

namespace spooler {
namespace {

// The full path, hive included, that the registry calls take; the library is handed the shorter
// registry_root instead.
std::string monitor_key(std::string_view name) {
  return std::string("HKEY_LOCAL_MACHINE\\") + kMonitorsKey + "\\" + std::string(name);
}

// Monitor names are compared through port_key, as ports are, so two names it maps alike count as
// one monitor.
bool equal_names(std::string_view a, std::string_view b) { return port_key(a) == port_key(b); }

bool is_empty(LPCSTR text) { return text == nullptr || *text == '\0'; }

}  // namespace

// On any failure it writes the reason to error, frees the library it loaded and returns null, so a
// caller only keeps a monitor whose InitializeMonitorEx accepted it.
std::unique_ptr<LoadedMonitor> Spooler::Impl::load_monitor(std::string_view name, std::string_view driver, DWORD& error) {
  auto monitor = std::make_unique<LoadedMonitor>();
  monitor->name = name;
  monitor->driver = driver;
  // Relative to HKEY_LOCAL_MACHINE, unlike the path monitor_key builds.
  monitor->registry_root = std::string(kMonitorsKey) + "\\" + std::string(name);
  monitor->module = LoadLibraryA(monitor->driver.c_str());
  if (monitor->module == nullptr) {
    error = GetLastError();
    return nullptr;
  }
  auto initialize = reinterpret_cast<INITIALIZE_MONITOR_EX>(GetProcAddress(monitor->module, INITIALIZE_MONITOR_EX_NAME));
  if (initialize == nullptr) {
    error = GetLastError();
    FreeLibrary(monitor->module);
    return nullptr;
  }
  // Cleared first so that an error left over from an earlier call is not taken for the monitor's
  // reason.
  SetLastError(ERROR_SUCCESS);
  if (!initialize(monitor->registry_root.data(), &monitor->entries)) {
    // A monitor that refuses without saying why is a failure of the library's own start.
    error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_DLL_INIT_FAILED;
    FreeLibrary(monitor->module);
    return nullptr;
  }
  return monitor;
}

// Each failure is logged and skipped, so one bad monitor does not keep the others from loading;
// without a kernel it is skipped silently.
void Spooler::Impl::load_registered_monitors() {
  registry::Registry& registry = services.desktop->registry;
  const auto names = registry.subkeys(std::string("HKEY_LOCAL_MACHINE\\") + kMonitorsKey);
  if (!names) return;
  for (const std::string& name : *names) {
    const auto driver = registry.get(monitor_key(name), kDriverValue);
    const auto file = driver ? driver->as_string() : std::nullopt;
    // The error a subkey reports when it has no Driver value that reads as a string.
    DWORD error = ERROR_FILE_NOT_FOUND;
    auto monitor = file ? load_monitor(name, *file, error) : nullptr;
    if (monitor) {
      monitors.push_back(std::move(monitor));
    } else if (services.kernel != nullptr) {
      services.kernel->log().write("SPOOL32: the port monitor \"" + name + "\" (" + file.value_or("no \"Driver\" value") +
                                   ") did not load: error " + std::to_string(error) + "\n");
    }
  }
}

// A key left in the registry counts as well as a loaded monitor, so a monitor that failed to load
// at boot still blocks a second AddMonitorA under its name.
bool Spooler::Impl::monitor_registered(std::string_view name) const {
  for (const auto& monitor : monitors) {
    if (equal_names(monitor->name, name)) return true;
  }
  return services.desktop->registry.key_exists(monitor_key(name));
}

// Plain pointers: add_monitor may grow the vector and move its unique_ptrs, but the LoadedMonitor
// objects they own stay where they are.
std::vector<LoadedMonitor*> Spooler::Impl::monitor_snapshot() const {
  std::vector<LoadedMonitor*> snapshot;
  for (const auto& monitor : monitors) snapshot.push_back(monitor.get());
  return snapshot;
}

BOOL Spooler::add_monitor(DWORD level, LPBYTE info) {
  Impl& m = *impl_;
  if (level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  const auto* record = reinterpret_cast<const MONITOR_INFO_2*>(info);
  if (record == nullptr || is_empty(record->pName) || is_empty(record->pDLLName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string name = record->pName;
  if (m.monitor_registered(name)) {
    SetLastError(ERROR_PRINT_MONITOR_ALREADY_INSTALLED);
    return FALSE;
  }
  // The key first: the monitor keeps its ports below it from its first call on.  It goes again
  // when the library cannot be loaded, so that nothing half registered is left for the next boot.
  registry::Registry& registry = m.services.desktop->registry;
  registry.set(monitor_key(name), kDriverValue, registry::Value::string(record->pDLLName));
  DWORD error = ERROR_SUCCESS;
  auto monitor = m.load_monitor(name, record->pDLLName, error);
  if (!monitor) {
    registry.delete_key(monitor_key(name));
    SetLastError(error);
    return FALSE;
  }
  m.monitors.push_back(std::move(monitor));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace spooler
