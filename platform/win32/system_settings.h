// What a machine tells its programs about the system: the Windows version, the system locale,
// and where the tick count stands.  The machine keeps one record for all its programs (Desktop),
// so a change reaches programs that are already running.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"
#include "platform/win32/win32_types.h"

namespace win32 {

inline constexpr const char* kCurrentVersionKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
inline constexpr const char* kVersionNumberValue = "VersionNumber";

// A Windows version as the system writes it in "VersionNumber": "4.10.2222".
struct WindowsVersion {
  BYTE major = 4;
  BYTE minor = 10;
  WORD build = 2222;  // below 0x8000: GetVersion has 15 bits for it on the Windows 95 line
};
// "MAJOR.MINOR.BUILD", each decimal (major and minor up to 255, build up to 32767); nullopt for
// anything else.
std::optional<WindowsVersion> parse_windows_version(std::string_view text);

struct SystemSettings {
  std::string version = "4.10.2222";  // always a text parse_windows_version takes
  DWORD locale = 0x0409;               // the system default LCID
  // What GetTickCount reads at virtual time 0, added to the program's own start (0 for a
  // machine's programs).
  DWORD tick_count_at_boot = 0;
};

// Writes the settings' version as "VersionNumber", as the system keeps it.
void write_version_number(registry::Registry& registry, const SystemSettings& settings);

}  // namespace win32
