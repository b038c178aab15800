// The spooler's list entries: enumerate, open and delete ports.
#include <cstddef>
#include <cstring>

#include "port_monitor/krlptrmn.h"

namespace krlptrmn {

namespace {

constexpr DWORD kPortTypeWriteRead = PORT_TYPE_WRITE | PORT_TYPE_READ;

// A null string counts as length 0. PackPortStrings skips null sources, and this keeps the size
// count matching.
DWORD Length(LPCSTR text) { return text == nullptr ? 0 : static_cast<DWORD>(lstrlenA(text)); }

void LoadMonitorName(LPSTR buffer, int size) {
  buffer[0] = '\0';
  LoadStringA(ModuleInstance, IDS_MONITOR_NAME, buffer, size);
}

// Gives the bytes one port takes: the fixed entry plus each string and its zero. For example, the
// name "KRLPTR1:" at level 1 needs sizeof(PORT_INFO_1)+9. Level 0 needs no bytes.
DWORD GetPortInfoSize(const PortRecord* port, DWORD level, LPCSTR monitorName) {
  switch (level) {
    case 1: return static_cast<DWORD>(sizeof(PORT_INFO_1)) + Length(port->Name) + 1;
    case 2:
      return static_cast<DWORD>(sizeof(PORT_INFO_2)) + Length(port->Name) + 1 + Length(port->Description) + 1 +
             Length(monitorName) + 1;
    default: return 0;
  }
}

// Copies each source below the string end and stores its address at its offset in the entry;
// a null source stores a null pointer.
LPBYTE PackPortStrings(const LPCSTR* sources, std::size_t count, LPBYTE entry, const std::size_t* offsets,
                       LPBYTE stringEnd) {
  // Strings are written downward from the end of the buffer while entries grow upward from its
  // start. EnumPorts has already checked that the sum fits.
  for (std::size_t i = 0; i < count; ++i) {
    LPSTR placed = nullptr;
    if (sources[i] != nullptr) {
      stringEnd -= Length(sources[i]) + 1;
      placed = reinterpret_cast<LPSTR>(stringEnd);
      lstrcpyA(placed, sources[i]);
    }
    // The pointer is copied byte by byte, so the entry's address needs no pointer alignment.
    std::memcpy(entry + offsets[i], &placed, sizeof(placed));
  }
  return stringEnd;
}

LPBYTE PackPortInfo(const PortRecord* port, DWORD level, LPBYTE entry, LPBYTE stringEnd, LPCSTR monitorName) {
  if (level == 1) {
    const LPCSTR sources[] = {port->Name};
    const std::size_t offsets[] = {offsetof(PORT_INFO_1, pName)};
    return PackPortStrings(sources, 1, entry, offsets, stringEnd);
  }
  // The fixed fields are written first. PackPortStrings then writes the three string pointers over
  // their slots in the same entry.
  PORT_INFO_2 info = {};
  info.fPortType = kPortTypeWriteRead;
  info.Reserved = 0;
  std::memcpy(entry, &info, sizeof(info));
  const LPCSTR sources[] = {port->Name, monitorName, port->Description};
  const std::size_t offsets[] = {offsetof(PORT_INFO_2, pPortName), offsetof(PORT_INFO_2, pMonitorName),
                                 offsetof(PORT_INFO_2, pDescription)};
  return PackPortStrings(sources, 3, entry, offsets, stringEnd);
}

}  // namespace

BOOL EnumPorts(LPSTR, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
  // Levels 0, 1 and 2 pass this check. Level 0 reserves no bytes and writes no entries, but still
  // counts the ports.
  if (level > 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  char monitorName[TEXT_CHARS];
  LoadMonitorName(monitorName, sizeof(monitorName));
  EnterCriticalSection(&MonitorLock);
  // The list is refreshed and then both sized and packed under a single hold of MonitorLock, so
  // both passes see the same ports.
  RefreshPortList();
  DWORD total = 0;
  for (const PortRecord* port = PortList; port != nullptr; port = port->Next) {
    total += GetPortInfoSize(port, level, monitorName);
  }
  *needed = total;
  // A null buffer is accepted only when nothing needs writing. For example, at level 0 the total
  // is 0 and only *returned is filled.
  if (size < total || (buffer == nullptr && total != 0)) {
    LeaveCriticalSection(&MonitorLock);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // For level 0 this is the PORT_INFO_2 size, but the loop never advances entry at that level, so
  // the value goes unused.
  const std::size_t entrySize = level == 1 ? sizeof(PORT_INFO_1) : sizeof(PORT_INFO_2);
  *returned = 0;
  LPBYTE entry = buffer;
  LPBYTE stringEnd = buffer + size;
  for (const PortRecord* port = PortList; port != nullptr; port = port->Next) {
    if (level != 0) {
      stringEnd = PackPortInfo(port, level, entry, stringEnd, monitorName);
      entry += entrySize;
    }
    ++*returned;
  }
  LeaveCriticalSection(&MonitorLock);
  return TRUE;
}

// The name is matched without regard to case. An unknown name returns FALSE and this function does
// not set the last error.
BOOL OpenPort(LPSTR portName, LPHANDLE handle) {
  EnterCriticalSection(&MonitorLock);
  PortRecord* port = FindPort(portName);
  if (port != nullptr) {
    // A device handle opened by an earlier document stays with the record: StartDocPort,
    // EndDocPort and ClosePort own it.
    ++port->OpenCount;
    *handle = port;
  }
  LeaveCriticalSection(&MonitorLock);
  return port != nullptr ? TRUE : FALSE;
}

// The result and the last error come from DeletePortEntry. Holding MonitorLock here covers its
// unlocked walk of the list.
BOOL DeletePort(LPSTR, HWND, LPSTR portName) {
  EnterCriticalSection(&MonitorLock);
  const BOOL deleted = DeletePortEntry(portName);
  LeaveCriticalSection(&MonitorLock);
  return deleted;
}

}  // namespace krlptrmn
