// The spooler has no ports of its own: it lists, finds, opens and deletes the ports its monitors
// report.
#include <algorithm>

#include "platform/spooler/spooler_impl.h"
#include "platform/win32/windows.h"

namespace spooler {
namespace {

DWORD entry_size(DWORD level) { return level == 1 ? sizeof(PORT_INFO_1) : sizeof(PORT_INFO_2); }

// The bytes the monitor needs for its ports at `level`; nullopt when it cannot list them (a
// monitor that fails shows no ports rather than hiding every other monitor's).
std::optional<DWORD> bytes_needed(const LoadedMonitor& monitor, DWORD level) {
  if (monitor.entries.pfnEnumPorts == nullptr) return std::nullopt;
  DWORD needed = 0;
  DWORD returned = 0;
  SetLastError(ERROR_SUCCESS);
  if (monitor.entries.pfnEnumPorts(nullptr, level, nullptr, 0, &needed, &returned)) return needed;
  if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) return needed;
  return std::nullopt;
}

}  // namespace

BOOL Spooler::enum_ports(DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
  if (needed == nullptr || returned == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *needed = 0;
  *returned = 0;
  if (level != 1 && level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  const std::vector<LoadedMonitor*> monitors = impl_->monitor_snapshot();
  std::vector<LoadedMonitor*> listing;
  DWORD total = 0;
  for (LoadedMonitor* monitor : monitors) {
    if (const auto bytes = bytes_needed(*monitor, level)) {
      listing.push_back(monitor);
      total += *bytes;
    }
  }
  if (buffer == nullptr || size < total) {
    *needed = total;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Each monitor fills what the ones before it left: its entries follow theirs at the start, its
  // strings go below theirs at the end.
  LPBYTE entries = buffer;
  DWORD left = size;
  DWORD count = 0;
  for (LoadedMonitor* monitor : listing) {
    DWORD used = 0;
    DWORD listed = 0;
    SetLastError(ERROR_SUCCESS);
    const BOOL ok = monitor->entries.pfnEnumPorts(nullptr, level, entries, left, &used, &listed);
    if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      // Its list grew since it was asked for the size: the caller asks again with more room.
      return enum_ports(level, nullptr, 0, needed, returned);
    }
    if (!ok) continue;
    entries += std::size_t{listed} * entry_size(level);
    left -= std::min(used, left);
    count += listed;
  }
  *needed = size - left;
  *returned = count;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL Spooler::delete_port(LPSTR port_name) {
  if (port_name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LoadedMonitor* owner = impl_->owner_of(port_name);
  if (owner == nullptr) {
    SetLastError(ERROR_UNKNOWN_PORT);
    return FALSE;
  }
  if (owner->entries.pfnDeletePort == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  const BOOL deleted = owner->entries.pfnDeletePort(nullptr, nullptr, port_name);
  if (deleted) SetLastError(ERROR_SUCCESS);
  return deleted;
}

std::vector<std::string> Spooler::Impl::port_names(LoadedMonitor& monitor) {
  std::vector<std::string> names;
  const auto needed = bytes_needed(monitor, 1);
  if (!needed || *needed == 0) return names;
  std::vector<PORT_INFO_1> room(*needed / sizeof(PORT_INFO_1) + 1);  // aligned for the entries
  const auto bytes = static_cast<DWORD>(room.size() * sizeof(PORT_INFO_1));
  DWORD used = 0;
  DWORD listed = 0;
  if (!monitor.entries.pfnEnumPorts(nullptr, 1, reinterpret_cast<LPBYTE>(room.data()), bytes, &used, &listed)) return names;
  for (DWORD i = 0; i < listed && i < room.size(); ++i) {
    if (room[i].pName != nullptr) names.emplace_back(room[i].pName);
  }
  return names;
}

LoadedMonitor* Spooler::Impl::owner_of(std::string_view port) {
  const std::string key = port_key(port);
  for (LoadedMonitor* monitor : monitor_snapshot()) {
    for (const std::string& name : port_names(*monitor)) {
      if (port_key(name) == key) return monitor;
    }
  }
  return nullptr;
}

std::optional<DWORD> Spooler::Impl::start_document(std::string_view port, DWORD job_id, const std::string& document_name,
                                                   OpenDocument& opened) {
  LoadedMonitor* monitor = owner_of(port);
  const MONITOR* entries = monitor != nullptr ? &monitor->entries : nullptr;
  if (entries == nullptr || entries->pfnOpenPort == nullptr || entries->pfnStartDocPort == nullptr) return ERROR_UNKNOWN_PORT;
  std::string name(port);
  HANDLE handle = nullptr;
  SetLastError(ERROR_SUCCESS);
  if (!entries->pfnOpenPort(name.data(), &handle)) {
    return GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_UNKNOWN_PORT;
  }
  std::string document = document_name;
  std::string datatype = "RAW";
  DOC_INFO_1 info{document.data(), nullptr, datatype.data()};
  SetLastError(ERROR_SUCCESS);
  if (!entries->pfnStartDocPort(handle, name.data(), job_id, 1, reinterpret_cast<LPBYTE>(&info))) {
    const DWORD error = GetLastError();
    if (entries->pfnClosePort != nullptr) entries->pfnClosePort(handle);
    return error;
  }
  if (entries->pfnSetPortTimeOuts != nullptr) {
    // The printer's transmission retry, as the spooler's printer settings give it by default.
    _COMMTIMEOUTS timeouts{};
    timeouts.WriteTotalTimeoutConstant = 45000;
    entries->pfnSetPortTimeOuts(handle, &timeouts, 0);
  }
  opened = OpenDocument{monitor, handle};
  return std::nullopt;
}

void Spooler::Impl::end_document(const OpenDocument& opened) {
  const MONITOR& entries = opened.monitor->entries;
  if (entries.pfnEndDocPort != nullptr) entries.pfnEndDocPort(opened.port);
  if (entries.pfnClosePort != nullptr) entries.pfnClosePort(opened.port);
}

}  // namespace spooler
