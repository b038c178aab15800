// The refresh of the port list: the ports remembered in the registry, then the printer devices
// the driver's control device lists now.
#include <cstring>

#include "port_monitor/krlptrmn.h"

namespace krlptrmn {

namespace {

constexpr int kKeyNameChars = 257;  // names up to 256 characters and the terminator

void LoadText(UINT id, LPSTR buffer, int size) {
  buffer[0] = '\0';
  LoadStringA(ModuleInstance, id, buffer, size);
}

// Every port the registry remembers reads "not connected" until the device pass finds it.
void RegistryPass(LPCSTR prefix, UINT base) {
  if (RegistryRoot == nullptr) return;
  HKEY root = nullptr;
  if (RegOpenKeyA(HKEY_LOCAL_MACHINE, RegistryRoot, &root) != ERROR_SUCCESS) return;
  const std::size_t prefix_length = std::strlen(prefix);
  char name[kKeyNameChars];
  char text[TEXT_CHARS];
  for (DWORD index = 0; RegEnumKeyA(root, index, name, sizeof(name)) == ERROR_SUCCESS; ++index) {
    if (std::strncmp(name, prefix, prefix_length) != 0) continue;
    LoadText(base + IDS_NOT_CONNECTED, text, sizeof(text));
    if (PortRecord* port = FindPort(name)) {
      SetPortDescription(port, text);
      port->Flags &= ~PORT_DEVICE_PRESENT;
    } else {
      CreatePortEntry(name, text);
    }
  }
  RegCloseKey(root);
}

void NoteDevicePresent(LPCSTR name, UINT base) {
  char text[TEXT_CHARS];
  LoadText(base + IDS_CONNECTED, text, sizeof(text));
  PortRecord* port = FindPort(name);
  if (port == nullptr) {
    if (text[0] == '\0') LoadText(base + IDS_UNKNOWN_PRINTER, text, sizeof(text));
    port = CreatePortEntry(name, text);
  } else if (text[0] != '\0') {
    SetPortDescription(port, text);
    FreeString(port->ConnectedDescription);
    port->ConnectedDescription = DuplicateString(text);
  } else if (port->ConnectedDescription != nullptr) {
    SetPortDescription(port, port->ConnectedDescription);
  } else {
    LoadText(base + IDS_UNKNOWN_PRINTER, text, sizeof(text));
    SetPortDescription(port, text);
    port->ConnectedDescription = DuplicateString(text);
  }
  if (port != nullptr) port->Flags |= PORT_DEVICE_PRESENT;
}

// The records the driver wrote: no more than its count, nor than the bytes returned and the
// buffer hold; a name counts only with its terminator inside its 64 bytes.
void ParseDeviceList(const BYTE* list, DWORD usable, UINT base) {
  if (usable < DEVICE_LIST_HEADER) return;
  DWORD count = 0;
  std::memcpy(&count, list, sizeof(count));
  const DWORD fit = (usable - DEVICE_LIST_HEADER) / DEVICE_RECORD_SIZE;
  if (count > fit) count = fit;
  for (DWORD i = 0; i < count; ++i) {
    const BYTE* field = list + DEVICE_LIST_HEADER + i * DEVICE_RECORD_SIZE + DEVICE_RECORD_NAME;
    if (std::memchr(field, '\0', NAME_CHARS) == nullptr || field[0] == '\0') continue;
    NoteDevicePresent(reinterpret_cast<LPCSTR>(field), base);
  }
}

void DevicePass(LPCSTR deviceName, UINT base) {
  char path[4 + NAME_CHARS] = "\\\\.\\";
  lstrcatA(path, deviceName);
  HANDLE control = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (control == INVALID_HANDLE_VALUE) return;
  DWORD size = 0;
  DWORD returned = 0;
  if (!DeviceIoControl(control, IOCTL_GET_ADV_DEVICE_INSTANCES, nullptr, 0, &size, sizeof(size), &returned, nullptr) ||
      returned < sizeof(size)) {
    size = DEVICE_LIST_GUESS;
  }
  auto* list = static_cast<BYTE*>(LocalAlloc(LPTR, size));
  if (list != nullptr) {
    DWORD query = size;
    if (DeviceIoControl(control, IOCTL_GET_ADV_DEVICE_INSTANCES, &query, sizeof(query), list, size, &returned,
                        nullptr)) {
      ParseDeviceList(list, returned < size ? returned : size, base);
    }
    LocalFree(list);
  }
  CloseHandle(control);
}

}  // namespace

void RefreshPortList() {
  char deviceName[NAME_CHARS];
  char prefix[NAME_CHARS];
  LoadText(IDS_CONTROL_DEVICE, deviceName, sizeof(deviceName));
  LoadText(IDS_PORT_KEY_PREFIX, prefix, sizeof(prefix));
  const UINT base = GetLanguageBase();
  RegistryPass(prefix, base);
  DevicePass(deviceName, base);
}

}  // namespace krlptrmn
