// The package as its setup leaves it on a machine: the program's folder with unins.dat and
// Brand.bmp, the setup information files, the driver files, and the driver and class keys of each
// model; and the keys the system's PnP writes when a device of the package is first plugged.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/win32/drives.h"

namespace machine {

struct PackageModel {
  const char* id;          // "0200": the model id of unins.dat
  const char* caption;     // its check box's text
  const char* driver_key;  // the text that its driver-instance keys hold
  std::uint16_t product_id;
  const char* inf_file;     // its setup information file in C:\WINDOWS\INF\OTHER
  const char* driver_file;  // in C:\WINDOWS\SYSTEM
  const char* class_key;    // a class of its own under ...\Services\Class, or null
};

// The package's models, in the order of unins.dat.
std::span<const PackageModel> package_models();
// Null for an id that is no model of the package.
const PackageModel* find_model(std::string_view id);

inline constexpr const char* kProgramFolder = "C:\\Program Files\\BAYMATE";
inline constexpr const char* kInfFolder = "C:\\WINDOWS\\INF\\OTHER";
inline constexpr const char* kDriverDatabase[] = {"C:\\WINDOWS\\INF\\DRVDATA.BIN", "C:\\WINDOWS\\INF\\DRVIDX.BIN"};
inline constexpr const char* kFloppySetup = "A:\\BAYMATE.EXE";
inline constexpr const char* kClassKey = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Class";

// The text of unins.dat for these models (the other records empty).
std::string uninstall_data(std::span<const PackageModel* const> models);
// The setup information file of a model.
std::string setup_information(const PackageModel& model);
// A driver file's bytes (with its version text, which is not "ver2.2a").
std::string driver_image(std::string_view file_name);
// The package's picture, a 24-bit Windows bitmap drawn by code.
std::vector<std::uint8_t> brand_bitmap();
// The system's driver database built from the setup information files there are.
std::string driver_database(const win32::Drives& drives, std::string_view which);

// Puts the models' files and keys on the machine, as the package's setup does (installing a model
// again rewrites its files and keys).
void install_package(win32::Drives& drives, registry::Registry& registry,
                     std::span<const PackageModel* const> models);

// The keys PnP writes when a device of the package is first plugged: its device key's driver key
// (for an installed model), and for a serial adapter the COM function that its enumerator
// reports under "Enum\KRLPORT\USB&VID_0C9E&PID_xxxx\INSTANCE".
void write_first_plug_keys(registry::Registry& registry, std::uint16_t product_id, std::string_view instance);

}  // namespace machine
