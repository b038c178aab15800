// The registry keys the system keeps for a printer bridge: its device key under "Enum\USB" and its
// driver key of the class USB2LPTPort.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace machine {

inline constexpr char kBridgeHardwareId[] = "USB\\VID_0C9E&PID_0300";
inline constexpr char kBridgeDriverClass[] = "USB2LPTPort";

// "HKEY_LOCAL_MACHINE\Enum\USB\VID_0C9E&PID_0300\<instance>".
std::string bridge_device_key(std::string_view instance);

// Writes the device key ("Class" "USB", "HardwareID", "Driver") and the driver key it names, as
// the system's PnP does when it installs the device.  A device key that names a driver key of the
// class already (the bridge was plugged before) keeps it; otherwise the lowest free number
// "0000", "0001", ... of the class is taken.  Returns the "Driver" value ("USB2LPTPort\0000").
std::string write_bridge_keys(registry::Registry& registry, std::string_view instance);

}  // namespace machine
