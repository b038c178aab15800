/*
 * Writes onto a simulated machine's drives and registry what the package's setup leaves behind,
 * and the keys PnP adds when a device is first plugged. The three models in kModels drive
 * everything. install_package makes the folders, writes unins.dat and the picture, and ensures the
 * system's own USB class entries. For each chosen model it then writes the setup information file,
 * the driver image and the registry keys, and last it rebuilds the driver database from the INF
 * files the folder now lists. driver_instance_of links the parts: write_model_keys reuses a
 * model's existing class instance, and write_first_plug_keys points the device key at it.
 */
#include "machine/package.h"

#include <array>
#include <cstdio>

#include "platform/registry/key_path.h"

namespace machine {
namespace {

// The order here is the record order of unins.dat and the search order of find_model. Only 0210
// has no class of its own, so write_model_keys writes just its USB driver key.
constexpr std::array<PackageModel, 3> kModels{{
    {"0200", "USB to Serial Cable (0200)", "BayMate USB Serial 0200", 0x0200, "BAYMATE0200.INF", "KRLUSB.SYS",
     "USBPPC"},
    {"0210", "USB to Serial Hub (0210)", "BayMate USB Serial 0210", 0x0210, "BAYMATE0210.INF", "KRLUSB.SYS",
     nullptr},
    {"0300", "USB to Printer Cable (0300)", "BayMate USB Printer 0300", 0x0300, "BAYMATE0300.INF", "KRLPTR.SYS",
     "USB2LPTPort"},
}};

constexpr const char* kUsbClass = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Class\\USB";

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Four uppercase hex digits, so 0x0200 gives USB\VID_0C9E&PID_0200. The same string is written as
// MatchingDeviceId and compared by driver_instance_of, so writer and lookup agree only while both
// build it here.
std::string hardware_id(std::uint16_t product_id) {
  char id[32];
  std::snprintf(id, sizeof id, "USB\\VID_0C9E&PID_%04X", product_id);
  return id;
}

// The driver-instance key of the class USB whose "MatchingDeviceId" is the model's hardware ID
// ("0003"), or empty.
std::string driver_instance_of(const registry::Registry& registry, std::uint16_t product_id) {
  // A missing class key reads as no subkeys and the search returns empty. The first matching
  // instance wins, and a value that is not a string compares as empty.
  for (const std::string& instance : registry.subkeys(kUsbClass).value_or(std::vector<std::string>{})) {
    const auto matching = registry.get(std::string(kUsbClass) + "\\" + instance, "MatchingDeviceId");
    if (matching && registry::same_name(matching->as_string().value_or(""), hardware_id(product_id))) {
      return instance;
    }
  }
  return {};
}

// Tries 0000, 0001 and so on, returning the first name with no key. On a fresh registry after
// write_system_usb_class that is 0002. The loop has no bound and ends only on a free name.
std::string free_instance(const registry::Registry& registry, const std::string& class_key) {
  for (unsigned n = 0;; ++n) {
    char name[8];
    std::snprintf(name, sizeof name, "%04u", n);
    if (!registry.key_exists(class_key + "\\" + name)) return name;
  }
}

void set_values(registry::Registry& registry, const std::string& key,
                std::initializer_list<std::pair<const char*, std::string>> values) {
  for (const auto& [name, text] : values) registry.set(key, name, registry::Value::string(text));
}

// The system's own drivers of the class USB, there before any package.
void write_system_usb_class(registry::Registry& registry) {
  // An existing USB class key, whether the system's or one left by an earlier install, is kept as
  // it is, so these entries never overwrite a model's instance.
  if (registry.key_exists(kUsbClass)) return;
  set_values(registry, kUsbClass, {{"", "Universal serial bus controller"}, {"Icon", "-20"}});
  set_values(registry, std::string(kUsbClass) + "\\0000",
             {{"DriverDesc", "Intel 82371AB/EB PCI to USB Universal Host Controller"},
              {"MatchingDeviceId", "PCI\\VEN_8086&DEV_7112"},
              {"DevLoader", "*ntkern"},
              {"NTMPDriver", "uhcd.sys"},
              {"ProviderName", "Microsoft"}});
  set_values(registry, std::string(kUsbClass) + "\\0001",
             {{"DriverDesc", "USB Root Hub"},
              {"MatchingDeviceId", "USB\\ROOT_HUB"},
              {"DevLoader", "*ntkern"},
              {"NTMPDriver", "usbhub.sys"},
              {"ProviderName", "Microsoft"}});
}

void write_model_keys(registry::Registry& registry, const PackageModel& model) {
  // Reinstalling finds the model's earlier instance and rewrites it in place instead of adding a
  // second. On a fresh registry, installing 0200 then 0300 gives 0002 and 0003; installing 0200
  // again rewrites 0002.
  std::string instance = driver_instance_of(registry, model.product_id);
  if (instance.empty()) instance = free_instance(registry, kUsbClass);
  set_values(registry, std::string(kUsbClass) + "\\" + instance,
             {{"DriverDesc", model.driver_key},
              {"MatchingDeviceId", hardware_id(model.product_id)},
              {"DevLoader", "*ntkern"},
              {"NTMPDriver", model.driver_file},
              {"InfPath", model.inf_file},
              {"ProviderName", "BayMate"}});
  // A model without a class of its own stops after its USB driver key.
  if (model.class_key == nullptr) return;
  const std::string class_key = std::string(kClassKey) + "\\" + model.class_key;
  set_values(registry, class_key, {{"", std::string("BayMate ") + model.class_key}});
  set_values(registry, class_key + "\\0000",
             {{"DriverDesc", std::string(model.driver_key) + " port"},
              {"MatchingDeviceId", "KRLPORT\\VID_0C9E&PID_0300"},
              {"ProviderName", "BayMate"}});
}

void write_file(win32::Drives& drives, const std::string& path, std::string_view bytes) {
  // A failed write aborts the install with an exception; files and keys written before it stay on
  // the machine.
  if (!drives.write(path, bytes)) throw std::runtime_error("cannot write " + path + " on the machine's drive");
}

}  // namespace

std::span<const PackageModel> package_models() { return kModels; }

const PackageModel* find_model(std::string_view id) {
  for (const PackageModel& model : kModels) {
    if (id == model.id) return &model;
  }
  return nullptr;
}

// Always emits exactly eight model records after the header line, the shortcut line and the line
// holding 1. Models past the eighth are dropped, and each missing one becomes three empty quoted
// fields.
std::string uninstall_data(std::span<const PackageModel* const> models) {
  std::string text = quoted("BAY MATE USB Device Bay") + "," +
                     quoted("Removes the drivers of the checked models from this computer.") + "," +
                     quoted("Check the models to remove, then press Go.") + "," +
                     quoted("Restart Windows when asked to finish the removal.") + "," +
                     quoted("Change COM Port renumbers the USB serial ports.") + "\r\n";
  text += quoted("[InternetShortcut]") + "," + quoted("URL=http://www.example.com/baymate/") + "\r\n1\r\n";
  for (std::size_t i = 0; i < 8; ++i) {
    const PackageModel* model = i < models.size() ? models[i] : nullptr;
    text += model == nullptr ? "\"\",\"\",\"\"\r\n"
                             : quoted(model->caption) + "," + quoted(model->id) + "," + quoted(model->driver_key) + "\r\n";
  }
  return text;
}

std::string setup_information(const PackageModel& model) {
  const std::string id = hardware_id(model.product_id);
  const std::string driver = model.driver_file;
  // KRLUSB.SYS gives KRLUSB.Install. A name with no dot is kept whole, since find returns npos and
  // substr then takes everything.
  const std::string install = driver.substr(0, driver.find('.')) + ".Install";
  return "; " + std::string(model.inf_file) + ": BayMate USB device bay, model " + model.id + "\r\n"
         "[Version]\r\nSignature=\"$CHICAGO$\"\r\nClass=USB\r\nProvider=%BayMate%\r\n\r\n"
         "[Manufacturer]\r\n%BayMate%=BayMate\r\n\r\n"
         "[BayMate]\r\n%DeviceDesc%=" + install + "," + id + "\r\n\r\n"
         "[" + install + "]\r\nCopyFiles=Driver.Files\r\nAddReg=Driver.AddReg\r\n\r\n"
         "[Driver.AddReg]\r\nHKR,,DevLoader,0,*ntkern\r\nHKR,,NTMPDriver,0," + driver + "\r\n\r\n"
         "[Driver.Files]\r\n" + driver + "\r\n\r\n"
         "[Strings]\r\nBayMate=\"BayMate\"\r\nDeviceDesc=\"" + model.driver_key + "\"\r\n";
}

// MZ, zero padding up to 64 bytes, the version text and a NUL, then fill bytes up to 2048 bytes
// unless that header is already longer.
std::string driver_image(std::string_view file_name) {
  std::string image = "MZ";
  image.resize(64, '\0');
  image += "BayMate " + std::string(file_name) + " WDM driver ver2.4c";
  image += '\0';
  // The rest of the image: code the machine never runs.
  for (std::size_t i = image.size(); i < 2048; ++i) image += static_cast<char>((i * 37 + 11) & 0x7F);
  return image;
}

void install_package(win32::Drives& drives, registry::Registry& registry,
                     std::span<const PackageModel* const> models) {
  // The folders are made before any file is written into them.
  for (const char* folder : {kProgramFolder, kInfFolder, "C:\\WINDOWS\\SYSTEM"}) drives.make_folder(folder);
  std::vector<const PackageModel*> all;
  // unins.dat always lists every model of the package, whatever `models` holds; only the INF file,
  // the driver file and the keys depend on the selection.
  for (const PackageModel& model : kModels) all.push_back(&model);
  write_file(drives, std::string(kProgramFolder) + "\\unins.dat", uninstall_data(all));
  const std::vector<std::uint8_t> picture = brand_bitmap();
  write_file(drives, std::string(kProgramFolder) + "\\Brand.bmp",
             std::string_view(reinterpret_cast<const char*>(picture.data()), picture.size()));
  write_system_usb_class(registry);
  for (const PackageModel* model : models) {
    write_file(drives, std::string(kInfFolder) + "\\" + model->inf_file, setup_information(*model));
    write_file(drives, std::string("C:\\WINDOWS\\SYSTEM\\") + model->driver_file, driver_image(model->driver_file));
    write_model_keys(registry, *model);
  }
  // New setup information files: the system builds its driver database again.
  for (const char* file : kDriverDatabase) write_file(drives, file, driver_database(drives, file));
}

// The data file is a header followed by each listed INF name with a NUL. The index, for any name
// ending in IDX.BIN, is a header followed by each name's decimal offset, counted from the first
// name, and a newline. For A.INF and BB.INF the data gets A.INF\0BB.INF\0 and the index 0\n6\n. A
// missing folder gives the header alone, and install_package calls this after the INF files are
// written so they are counted.
std::string driver_database(const win32::Drives& drives, std::string_view which) {
  const bool index = which.ends_with("IDX.BIN");
  std::string bytes = index ? "DRVIDX\x1A" : "DRVDATA\x1A";
  std::size_t offset = 0;
  for (const std::string& inf : drives.list(kInfFolder).value_or(std::vector<std::string>{})) {
    bytes += index ? std::to_string(offset) + "\n" : inf + '\0';
    offset += inf.size() + 1;
  }
  return bytes;
}

void write_first_plug_keys(registry::Registry& registry, std::uint16_t product_id, std::string_view instance) {
  char product[32];
  std::snprintf(product, sizeof product, "VID_0C9E&PID_%04X", product_id);
  // For 0x0200 and instance X this is HKEY_LOCAL_MACHINE\Enum\USB\VID_0C9E&PID_0200\X.
  const std::string device_key = "HKEY_LOCAL_MACHINE\\Enum\\USB\\" + std::string(product) + "\\" + std::string(instance);
  const std::string driver = driver_instance_of(registry, product_id);
  if (!driver.empty()) {
    const auto desc = registry.get(std::string(kUsbClass) + "\\" + driver, "DriverDesc");
    set_values(registry, device_key,
               {{"Driver", "USB\\" + driver}, {"Mfg", "BayMate"}, {"DeviceDesc", desc ? desc->as_string().value_or("") : ""}});
  }
  // Every product id except 0x0300 gets the KRLPORT function key, whether or not its model is
  // installed.
  if (product_id == 0x0300) return;
  set_values(registry, "HKEY_LOCAL_MACHINE\\Enum\\KRLPORT\\USB&" + std::string(product) + "\\" + std::string(instance),
             {{"Class", "Ports"},
              {"HardwareID", "KRLPORT\\USB&" + std::string(product)},
              {"DeviceDesc", "BayMate USB Serial Port"}});
}

}  // namespace machine
