// C:\WINDOWS\SYSTEM as every machine has it: the system's USB driver USBD.SYS with its version
// block, and the package's port monitor and its installer library, KRLPTRMN.DLL and KRLPTRIN.DLL,
// as the package's setup leaves them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/drives.h"

namespace machine {

inline constexpr const char* kUsbdFile = "C:\\WINDOWS\\SYSTEM\\USBD.SYS";
inline constexpr const char* kMonitorFile = "C:\\WINDOWS\\SYSTEM\\KRLPTRMN.DLL";
inline constexpr const char* kInstallerFile = "C:\\WINDOWS\\SYSTEM\\KRLPTRIN.DLL";
// The USB stack of Windows 98 ("4.10.2222").
inline constexpr const char* kDefaultUsbdVersion = "4.10.2222";

// Writes each of the files that is missing.
void write_system_files(win32::Drives& drives);
// Puts a USBD.SYS whose version block gives that ProductVersion (and file version) on the disk,
// or, with nullopt, takes USBD.SYS away.
void set_usbd_version(win32::Drives& drives, const std::optional<std::string>& product_version);

}  // namespace machine
