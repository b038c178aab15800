// The list of port records: creation, lookup, descriptions, deletion, and the registry keys that
// remember each port.
#include <cstring>

#include "port_monitor/krlptrmn.h"

namespace krlptrmn {

namespace {

// Relative to HKEY_LOCAL_MACHINE. CreatePrintPortsKey adds one subkey per port under it.
constexpr char kPrintPortsKey[] = "System\\CurrentControlSet\\Control\\Print\\Ports";

// "<parent>\<name>" in a LocalAlloc block, or null when memory is short.
LPSTR JoinKeyPath(LPCSTR parent, LPCSTR name) {
  // Counts parent, the backslash, name and the zero. A parent "A" and name "B" give 4 bytes for
  // "A\B". LPTR memory comes zeroed.
  const int length = lstrlenA(parent) + 1 + lstrlenA(name) + 1;
  auto* path = static_cast<LPSTR>(LocalAlloc(LPTR, static_cast<SIZE_T>(length)));
  if (path == nullptr) return nullptr;
  lstrcpyA(path, parent);
  lstrcatA(path, "\\");
  lstrcatA(path, name);
  return path;
}

// The key is created and closed at once. Failures to allocate or to create are silent.
void CreateKeyUnder(LPCSTR parent, LPCSTR name) {
  LPSTR path = JoinKeyPath(parent, name);
  if (path == nullptr) return;
  HKEY key = nullptr;
  if (RegCreateKeyA(HKEY_LOCAL_MACHINE, path, &key) == ERROR_SUCCESS) RegCloseKey(key);
  FreeString(path);
}

void CreateMonitorPortKey(LPCSTR name) {
  if (RegistryRoot != nullptr) CreateKeyUnder(RegistryRoot, name);
}

void DeleteMonitorPortKey(LPCSTR name) {
  if (RegistryRoot == nullptr) return;
  LPSTR path = JoinKeyPath(RegistryRoot, name);
  if (path == nullptr) return;
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, path);
  FreeString(path);
}

// The system's key of the port, named up to the name's first ':'.
void CreatePrintPortsKey(LPCSTR name) {
  LPSTR cut = DuplicateString(name);
  if (cut == nullptr) return;
  // Only the first ':' is cut. For example, "KRLPTR1:" becomes "KRLPTR1", and a name with no colon
  // stays whole.
  if (char* colon = std::strchr(cut, ':')) *colon = '\0';
  CreateKeyUnder(kPrintPortsKey, cut);
  FreeString(cut);
}

// Walks the list by address of each link, so the head and an inner node are removed the same way.
// A port not in the list leaves the list unchanged.
void Unlink(PortRecord* port) {
  for (PortRecord** link = &PortList; *link != nullptr; link = &(*link)->Next) {
    if (*link == port) {
      *link = port->Next;
      return;
    }
  }
}

}  // namespace

// Returns null for null input or when LocalAlloc fails. The copy must be freed with FreeString.
LPSTR DuplicateString(LPCSTR text) {
  if (text == nullptr) return nullptr;
  auto* copy = static_cast<LPSTR>(LocalAlloc(LPTR, static_cast<SIZE_T>(lstrlenA(text)) + 1));
  if (copy != nullptr) lstrcpyA(copy, text);
  return copy;
}

void FreeString(LPSTR text) {
  if (text != nullptr) LocalFree(text);
}

// Returns the first record whose name matches without regard to case, or null when none does. The
// shown callers hold MonitorLock around it.
PortRecord* FindPort(LPCSTR name) {
  for (PortRecord* port = PortList; port != nullptr; port = port->Next) {
    if (lstrcmpiA(port->Name, name) == 0) return port;
  }
  return nullptr;
}

// An empty or null text leaves the port with no description. The old copy is always freed first,
// and the function always returns TRUE.
BOOL SetPortDescription(PortRecord* port, LPCSTR text) {
  FreeString(port->Description);
  port->Description = nullptr;
  if (text != nullptr && text[0] != '\0') port->Description = DuplicateString(text);
  return TRUE;
}

// Takes MonitorLock itself. Critical sections are recursive, so a caller already holding the lock
// can call this without blocking.
PortRecord* CreatePortEntry(LPCSTR name, LPCSTR description) {
  EnterCriticalSection(&MonitorLock);
  // One block holds the record and the name with its zero. For example, "KRLPTR1:" adds 9 bytes
  // after sizeof(PortRecord).
  const DWORD size = static_cast<DWORD>(sizeof(PortRecord)) + static_cast<DWORD>(lstrlenA(name)) + 1;
  auto* port = static_cast<PortRecord*>(LocalAlloc(LPTR, size));
  if (port == nullptr) {
    LeaveCriticalSection(&MonitorLock);
    return nullptr;
  }
  // The name lives just past the record, so it is freed together with the record and must never be
  // passed to FreeString.
  port->Name = reinterpret_cast<LPSTR>(port + 1);
  lstrcpyA(port->Name, name);
  port->Next = nullptr;
  port->Marker = PORT_RECORD_MARKER;
  port->RecordSize = size;
  // A null description leaves none. An empty one is replaced by a copy of the port name.
  if (description != nullptr) port->Description = DuplicateString(description[0] != '\0' ? description : name);
  port->Flags = PORT_VALID;
  InitializeCriticalSection(&port->PortLock);
  port->DeviceHandle = INVALID_HANDLE_VALUE;
  port->WriteOverlapped = {};
  port->ReadOverlapped = {};
  // Manual-reset events that start unsignaled, one for each OVERLAPPED.
  port->WriteOverlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  port->ReadOverlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);

  // The record is appended at the tail, so EnumPorts lists ports in the order they were created.
  PortRecord** tail = &PortList;
  while (*tail != nullptr) tail = &(*tail)->Next;
  *tail = port;

  CreateMonitorPortKey(name);
  CreatePrintPortsKey(name);
  LeaveCriticalSection(&MonitorLock);
  return port;
}

// Takes no lock of its own. The caller must hold MonitorLock while the list is searched and
// relinked.
BOOL DeletePortEntry(LPCSTR name) {
  PortRecord* port = FindPort(name);
  if (port == nullptr) {
    SetLastError(ERROR_UNKNOWN_PORT);
    return FALSE;
  }
  // The refusals are checked in this order: unknown name, device still present, then open or
  // mid-document. Only the first one that applies sets the last error.
  if (port->Flags & PORT_DEVICE_PRESENT) {
    SetLastError(ERROR_INVALID_PRINTER_COMMAND);
    return FALSE;
  }
  // The spooler still holds the port, or a job is on it: the record must outlive them.
  if (port->OpenCount != 0 || (port->Flags & PORT_DOC_STARTED)) {
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
  // The handle, events and lock are released before unlinking. The name is used for the registry
  // key before LocalFree, because it lives in the same block as the record.
  if (port->DeviceHandle != INVALID_HANDLE_VALUE) CloseHandle(port->DeviceHandle);
  CloseHandle(port->WriteOverlapped.hEvent);
  CloseHandle(port->ReadOverlapped.hEvent);
  DeleteCriticalSection(&port->PortLock);
  Unlink(port);
  DeleteMonitorPortKey(port->Name);
  FreeString(port->Description);
  FreeString(port->ConnectedDescription);
  LocalFree(port);
  return TRUE;
}

}  // namespace krlptrmn
