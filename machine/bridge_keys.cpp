/*
 * Writes the registry entries for a printer bridge: a device key under Enum and the class driver
 * key it points to. write_bridge_keys first reads the device key's existing "Driver" value. It
 * reuses that value when it names a class key, and otherwise probes numbered keys for the first
 * one missing. It then writes both keys and returns the driver name.
 */
#include "machine/bridge_keys.h"

#include <cstdio>

#include "platform/registry/key_path.h"

namespace machine {
namespace {

constexpr char kClassRoot[] = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Class\\";
constexpr char kDriverDescription[] = "BayMate USB Printer 0300";

std::string driver_key_path(std::string_view driver) { return kClassRoot + std::string(driver); }

// Whether `driver` names a key of the class, as "USB2LPTPort\0003" does (in any case).
bool names_class_key(std::string_view driver) {
  // The prefix is "USB2LPTPort\" (12 characters), so only a 16-character value passes; its last
  // four characters are not checked to be digits.
  const std::string prefix = std::string(kBridgeDriverClass) + "\\";
  return driver.size() == prefix.size() + 4 && registry::same_name(driver.substr(0, prefix.size()), prefix);
}

std::string free_driver_key(const registry::Registry& registry) {
  // Probes "\0000", "\0001", and so on, and returns the first number whose class key is missing.
  // With 0000 and 0001 present, it returns "USB2LPTPort\0002". The loop ends only at a missing
  // key.
  for (unsigned n = 0;; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "\\%04u", n);
    const std::string driver = kBridgeDriverClass + std::string(name);
    if (!registry.key_exists(driver_key_path(driver))) return driver;
  }
}

void set_text(registry::Registry& registry, const std::string& key, std::string_view name, std::string_view text) {
  registry.set(key, name, registry::Value::string(text));
}

}  // namespace

std::string bridge_device_key(std::string_view instance) {
  return "HKEY_LOCAL_MACHINE\\Enum\\" + std::string(kBridgeHardwareId) + "\\" + std::string(instance);
}

std::string write_bridge_keys(registry::Registry& registry, std::string_view instance) {
  const std::string device_key = bridge_device_key(instance);
  const auto kept = registry.get(device_key, "Driver");
  // A missing value, or one that is not a string, becomes empty; names_class_key rejects it, so a
  // fresh number is taken.
  const std::string kept_driver = kept ? kept->as_string().value_or("") : "";
  const std::string driver = names_class_key(kept_driver) ? kept_driver : free_driver_key(registry);

  set_text(registry, device_key, "Class", "USB");
  set_text(registry, device_key, "HardwareID", kBridgeHardwareId);
  set_text(registry, device_key, "Driver", driver);
  const std::string driver_key = driver_key_path(driver);
  set_text(registry, driver_key, "DriverDesc", kDriverDescription);
  set_text(registry, driver_key, "MatchingDeviceId", kBridgeHardwareId);
  set_text(registry, driver_key, "DevLoader", "*ntkern");
  set_text(registry, driver_key, "NTMPDriver", "KRLPTR.SYS");
  return driver;
}

}  // namespace machine
