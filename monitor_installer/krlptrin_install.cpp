// InstallPortMonitor: which Windows this is, then the monitor's registration with the spooler.
#include "monitor_installer/krlptrin.h"

namespace krlptrin {

namespace {

// Buffer sizes in characters: message texts get kTextChars and registration strings get
// kNameChars; LoadStringA cuts longer strings to fit.
constexpr int kTextChars = 512;
constexpr int kNameChars = 64;

enum class Verdict { Install, CheckBuild, WarnWindows, WarnSystem };

// Major 4 with minor 10 installs, 4.0 goes to the build check, and any other 4.x warns about
// Windows; major 5 installs, and any other major (6, say) warns about the system.
Verdict JudgeVersion(BYTE major, BYTE minor) {
  if (major == 4) {
    if (minor == 10) return Verdict::Install;   // Windows 98
    if (minor == 0) return Verdict::CheckBuild;  // Windows 95
    return Verdict::WarnWindows;
  }
  return major == 5 ? Verdict::Install : Verdict::WarnSystem;
}

void LoadText(UINT id, LPSTR buffer, int size) {
  // If LoadStringA writes nothing, the buffer still holds an empty text.
  buffer[0] = '\0';
  LoadStringA(ModuleInstance, id, buffer, size);
}

// The spooler knows the monitor already: have it enumerate the ports, so that the running
// monitor sees printer devices plugged in since the spooler started.
DWORD EnumerateForRunningMonitor() {
  // The first call passes no buffer and asks only for the size the list needs.
  DWORD needed = 0;
  DWORD returned = 0;
  if (EnumPortsA(nullptr, 2, nullptr, 0, &needed, &returned)) return ERROR_SUCCESS;
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return ERROR_ALREADY_EXISTS;
  // The list is freed unread: only the enumeration itself matters. Every failure along the way
  // still reports ERROR_ALREADY_EXISTS.
  auto* ports = static_cast<LPBYTE>(LocalAlloc(LPTR, static_cast<SIZE_T>(needed) + 1));
  if (ports == nullptr) return ERROR_ALREADY_EXISTS;
  const BOOL listed = EnumPortsA(nullptr, 2, ports, needed + 1, &needed, &returned);
  LocalFree(ports);
  return listed ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;
}

// windowsNt picks the NT environment string. When the monitor is already known, the result is
// EnumerateForRunningMonitor's. Any other failure shows the error box and returns AddMonitorA's
// error.
DWORD RegisterMonitor(bool windowsNt) {
  char name[kNameChars];
  char environment[kNameChars];
  char library[kNameChars];
  LoadText(IDS_MONITOR_NAME, name, sizeof(name));
  LoadText(windowsNt ? IDS_ENVIRONMENT_NT : IDS_ENVIRONMENT_WIN40, environment, sizeof(environment));
  LoadText(IDS_MONITOR_LIBRARY, library, sizeof(library));
  MONITOR_INFO_2 monitor = {name, environment, library};
  if (AddMonitorA(nullptr, 2, reinterpret_cast<LPBYTE>(&monitor))) return ERROR_SUCCESS;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_PRINT_MONITOR_ALREADY_INSTALLED) {
    return EnumerateForRunningMonitor();
  }
  ShowMessage(MSG_NOT_INSTALLED, ERROR_BOX);
  return error;
}

}  // namespace

// The id is the language base plus the offset: German's base 1024 plus MSG_OSR_TOO_OLD (1) gives
// string 1025.
int ShowMessage(UINT offset, UINT style) {
  char text[kTextChars];
  LoadText(GetLanguageBase() + offset, text, sizeof(text));
  return MessageBoxA(nullptr, text, nullptr, style);
}

DWORD InstallPortMonitor() {
  // GetVersion keeps the major version in its lowest byte and the minor version in the next byte.
  const DWORD version = GetVersion();
  const auto major = static_cast<BYTE>(version & 0xFF);
  const auto minor = static_cast<BYTE>((version >> 8) & 0xFF);
  switch (JudgeVersion(major, minor)) {
    case Verdict::Install: break;
    case Verdict::CheckBuild:
      if (CheckWindows95Build() != ERROR_SUCCESS) return ERROR_NOT_SUPPORTED;
      break;
    case Verdict::WarnWindows:
      // Cancel in either warning stops with ERROR_NOT_SUPPORTED; OK goes on to register.
      if (ShowMessage(MSG_WINDOWS_UNSUPPORTED, WARNING_BOX) == IDCANCEL) return ERROR_NOT_SUPPORTED;
      break;
    case Verdict::WarnSystem:
      if (ShowMessage(MSG_SYSTEM_UNSUPPORTED, WARNING_BOX) == IDCANCEL) return ERROR_NOT_SUPPORTED;
      break;
  }
  // Only major version 5 registers under the NT environment.
  return RegisterMonitor(major == 5);
}

}  // namespace krlptrin
