// Booting and shutting down the machine, and driving it.
#include <cstdio>
#include <exception>

#include "machine/machine_impl.h"
#include "machine/machine_libraries.h"
#include "machine/system_files.h"
#include "printer_driver/krlptr.h"
#include "serial_driver/krlusb.h"

namespace machine {
namespace {

constexpr const char* kRegistryFile = "system.reg";
constexpr const char* kHostControllerId = "PCI\\VEN_8086&DEV_7112&SUBSYS_00000000&REV_01\\BUS_00&DEV_07&FUNC_02";
constexpr const char* kRootHubId = "USB\\ROOT_HUB\\4&2B8E0F4&0";
// Given to the host controller and root hub nodes so they stand as loaded and started from boot.
constexpr ULONG kRunningNode = DN_DRIVER_LOADED | DN_STARTED | DN_NOT_FIRST_TIME;

void make_folders(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "drive_c" / "WINDOWS" / "INF");
  std::filesystem::create_directories(folder / "drive_c" / "WINDOWS" / "SYSTEM");
  std::filesystem::create_directories(folder / "drive_c" / "WINDOWS" / "TEMP");
  std::filesystem::create_directories(folder / "drive_a");
}

}  // namespace

Machine::Impl::Impl(MachineOptions machine_options)
    : options(std::move(machine_options)), registry_file(options.folder / kRegistryFile) {
  // Decided before make_folders and load create anything, so it reflects only whether the registry
  // file existed; the Machine constructor reads it to install the package.
  new_folder = !std::filesystem::exists(registry_file);
  make_folders(options.folder);
  registry = registry::Registry::load(registry_file);
  // Refused now, before the run, rather than at the first save with the run's changes at stake.
  registry::Registry::check_writable(registry_file);
  // Drives are made before the desktop, which takes them and the registry.
  drives = std::make_unique<win32::Drives>(options.folder / "drive_c", options.folder / "drive_a");
  desktop = std::make_unique<win32::Desktop>(registry, *drives);
}

void Machine::Impl::boot() {
  // The saver, kernel and host controller take the scheduler, so it comes first; the root hub node
  // hangs under the host controller's node.
  scheduler = std::make_unique<sim::Scheduler>(options.seed);
  registry_saver = std::make_unique<RegistrySaver>(registry, registry_file, *scheduler);
  kernel = std::make_unique<kernel::Kernel>(*scheduler);
  config_manager = std::make_unique<vmm::ConfigManager>(registry);
  host_controller_node = config_manager->add_node(config_manager->root(), kHostControllerId, kRunningNode);
  root_hub_node = config_manager->add_node(host_controller_node, kRootHubId, kRunningNode);
  const std::string hub_key = config_manager->hardware_key(root_hub_node);
  registry.set(hub_key, "Class", registry::Value::string("USB"));
  registry.set(hub_key, "HardwareID", registry::Value::string("USB\\ROOT_HUB"));

  host = std::make_unique<usb::HostController>(*scheduler);
  if (options.pcap) {
    pcap_file.open(*options.pcap, std::ios::binary | std::ios::trunc);
    if (!pcap_file) throw std::runtime_error("cannot write the capture file " + options.pcap->string());
    pcap = std::make_unique<usb::PcapWriter>(pcap_file);
    // Added before the drivers load, so the capture sees every transfer they make.
    host->add_observer(*pcap);
  }

  rebuild_driver_database();
  write_system_files(*drives);
  win32::write_version_number(registry, desktop->system);
  // A fresh image: the driver's globals as the loader leaves them.
  krlusb::KRLUSB_ResetImage();
  krlptr::KRLPTR_ResetImage();
  // Loading runs on a simulated thread with ten seconds of virtual time; boot throws below when
  // either driver pointer is null afterwards.
  scheduler->run_thread("boot", [this] {
    bus = std::make_unique<usb::BusDriver>(*kernel, *host);
    krlusb = kernel->load_driver("KRLUSB", krlusb::DriverEntry);
    krlptr = kernel->load_driver("KRLPTR", krlptr::DriverEntry);
  }, scheduler->now() + sim::seconds(10));
  if (krlusb == nullptr) throw std::runtime_error("the serial driver did not load");
  if (krlptr == nullptr) throw std::runtime_error("the printer-port driver did not load");
  wire_port_host();
  start_spooler();
}

void Machine::Impl::shutdown() {
  // Set first, so shut_down() and the destructor never start a second shutdown, even when this one
  // throws.
  down = true;
  scheduler->run_thread("shutdown", [this] {
    stop_spooler();
    // The port object goes while its adapter and the driver are still there to close it.
    if (port_host) port_host->shut_down();
    while (!serial.empty()) unplug(*serial.front());
    while (!bridges.empty()) unplug(*bridges.front());
    kernel->unload_driver(krlusb);
    kernel->unload_driver(krlptr);
  }, scheduler->now() + sim::seconds(600));
  // A thread a script left behind (a command past its limit) may hold what uses the hardware (a
  // far host on the host controller): it unwinds now, while all of that is still there.
  scheduler->end_threads();
  // A capture write failure is thrown only after the registry save, so the registry is still
  // saved.
  bool capture_written = true;
  if (pcap) {
    host->remove_observer(*pcap);
    pcap->flush();
    capture_written = static_cast<bool>(pcap_file);
  }
  registry_saver->save_now();
  if (!capture_written) throw std::runtime_error("cannot write the capture file " + options.pcap->string());
}

Machine::Machine(MachineOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  register_libraries();
  impl_->boot();
  // Only a folder that had no registry file gets the package, so an existing machine is never
  // reinstalled.
  if (impl_->new_folder && impl_->options.install_package_when_new) install_package({"0200", "0210", "0300"});
}

void Machine::shut_down() {
  if (!impl_->down) impl_->shutdown();
}

Machine::~Machine() {
  if (impl_->down) return;
  // An exception leaving a destructor would end the program, so it is caught and printed instead.
  try {
    impl_->shutdown();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "machine: shutdown: %s\n", e.what());
  }
}

sim::Scheduler& Machine::scheduler() { return *impl_->scheduler; }
kernel::Kernel& Machine::kernel() { return *impl_->kernel; }
registry::Registry& Machine::registry() { return impl_->registry; }
vmm::ConfigManager& Machine::config_manager() { return *impl_->config_manager; }
usb::HostController& Machine::host_controller() { return *impl_->host; }
const std::filesystem::path& Machine::folder() const { return impl_->options.folder; }

bool Machine::run(std::string_view thread_name, std::function<void()> body, sim::VTime limit) {
  sim::Scheduler& s = *impl_->scheduler;
  // Called from a simulated thread, body runs in place; limit is not applied and the result is
  // true.
  if (s.current_thread() != sim::kNoThread) {
    body();
    return true;
  }
  return s.run_thread(std::string(thread_name), std::move(body), s.now() + limit);
}

void Machine::advance(sim::VTime duration) {
  sim::Scheduler& s = *impl_->scheduler;
  // Inside a simulated thread only that thread sleeps; run_until is used only from outside the
  // threads.
  if (s.current_thread() != sim::kNoThread) {
    s.sleep_for(duration);
    return;
  }
  s.run_until(s.now() + duration);
}

void Machine::flush_capture() {
  if (impl_->pcap) impl_->pcap->flush();
}

void Machine::save_registry() { impl_->registry_saver->save_now(); }

}  // namespace machine
