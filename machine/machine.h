// A simulated Windows 98 PC: its folder (drives and registry file), processor and clock, kernel,
// Configuration Manager, USB host controller and bus, the drivers it loads, and the hardware
// plugged into it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "devices/printer/printer.h"
#include "devices/printer_bridge/descriptors.h"
#include "devices/serial_adapter/descriptors.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/sim/scheduler.h"
#include "platform/vcomm/driver_call.h"
#include "platform/vmm/config_manager.h"

namespace devices {
class PrinterBridge;
class ScriptedPeer;
class SerialAdapter;
class UartFirmware;
}
namespace spooler {
class Spooler;
}
namespace usb {
class HostController;
}
namespace vcomm {
class PortHost;
class SerialStack;
}
namespace win32 {
class Drives;
struct Desktop;
}

namespace machine {

// What the machine turns down, as the real system would (a name in use, a full bus): a mistake
// of the caller's, not a failure of the machine.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct MachineOptions {
  std::filesystem::path folder;  // created when missing: drive_c/, drive_a/, registry file "system.reg"
  std::uint64_t seed = 1;
  std::optional<std::filesystem::path> pcap;  // capture every USB transfer to this file
  // The machine's port host numbers each adapter that starts without a COM number.  Off where
  // the caller plays the port host itself (scenario scripts, driver tests).
  bool port_host_numbers_adapters = false;
  // A folder without a registry file is a new machine: it gets the package with all its models
  // installed, as a user's machine has it (krlbay's default machine and new --machine folders).
  bool install_package_when_new = false;
};

// What runs inside a plugged adapter: its own UART firmware, or one that answers from what a test
// queues (devices::QueuedFirmware).
enum class FirmwareKind { Uart, Queued };

struct SerialAdapterOptions {
  std::string name;                         // the runner's name for it ("s1")
  std::uint16_t product_id = 0x0200;        // 0x0200 or 0x0210
  std::string instance;                     // registry instance name; a fresh one when empty
  std::optional<std::string> port_number;   // written as "PortNumber" before the start
  // The hardware's own options (descriptor lies and the like); product_id above wins.
  std::optional<devices::AdapterOptions> adapter;
  FirmwareKind firmware = FirmwareKind::Uart;
};

// What is plugged into an adapter's line connector.
enum class LinePlugKind { None, Loopback, Peer, NullModem };

// What the machine keeps of any device plugged into its bus.
struct PluggedDevice {
  std::string name;
  std::string instance;
  PDEVICE_OBJECT pdo = nullptr;  // the bus driver's object for it; null once a removal request took it
  DEVNODE devnode = 0;
  std::uint8_t address = 0;  // its USB address
  NTSTATUS start_status = STATUS_SUCCESS;
  bool started = false;  // the last start succeeded and no stop or removal followed it
};

struct PluggedSerialAdapter : PluggedDevice {
  devices::SerialAdapter* device = nullptr;  // owned by the machine
};

// What is at the far end of a printer bridge's cable.
enum class PrinterPresence { On, Off, None };

struct PrinterBridgeOptions {
  std::string name;      // the runner's name for it ("p1")
  std::string instance;  // registry instance name; a fresh one when empty
  PrinterPresence printer = PrinterPresence::On;
  devices::PrinterOptions printer_options;  // rate, buffer and device ID of the printer
  devices::BridgeOptions hardware;          // the bridge's own options (descriptor lies and the like)
};

struct PluggedBridge : PluggedDevice {
  devices::PrinterBridge* device = nullptr;  // owned by the machine
  devices::Printer* printer = nullptr;       // on the bridge's cable (owned by the machine); null for none
  std::string driver_key;                    // "USB2LPTPort\0000", the value "Driver" of its device key
};

class Machine {
 public:
  // Boots the machine: folder, registry (loaded from the folder), scheduler with the seed, kernel,
  // Configuration Manager tree (root, host controller, root hub), USB host controller and bus
  // driver, and loads the serial driver.  From then on the registry is saved within 100 ms of
  // virtual time after every change (machine/registry_saver.h), whatever drives the machine.
  // Throws, before anything is written, for a registry file that cannot be saved (read-only, not a
  // regular file).
  explicit Machine(MachineOptions options);
  // Shuts down: deletes the port object, unplugs what is plugged, unloads the drivers (pool-leak
  // check), saves the registry.
  // Throws when the registry cannot be saved or the capture file could not be written.  Nothing
  // may be asked of the machine afterwards.
  void shut_down();
  // Shuts down unless shut_down() did; a failure there can only be written to standard error.
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  sim::Scheduler& scheduler();
  kernel::Kernel& kernel();
  registry::Registry& registry();
  vmm::ConfigManager& config_manager();
  usb::HostController& host_controller();
  const std::filesystem::path& folder() const;

  // Runs `body` on a fresh simulated passive-level thread and drives the machine until it ends.
  // False when it is still blocked after `limit` of virtual time.  Called from a simulated thread
  // (a command that a script runs in the background), it runs `body` there, without a limit.
  bool run(std::string_view thread_name, std::function<void()> body, sim::VTime limit = sim::seconds(600));
  // Lets virtual time pass with nothing else asked of the machine; from a simulated thread, that
  // thread sleeps.
  void advance(sim::VTime duration);

  // ---- serial adapters (call from a simulated thread, e.g. inside run()) ----------------------
  // Creates the device key "Enum\USB\VID_0C9E&PID_0200\<instance>" with "Class", "HardwareID" and,
  // when given, "PortNumber"; adds the device node; connects the adapter to the bus and has the
  // PnP manager add and start it with the serial driver.  With port_host_numbers_adapters, each
  // successful start (here or through pnp) is followed by the port host numbering the started
  // adapters that are not in the driver's list of USB serial devices, oldest last start first.
  PluggedSerialAdapter& plug_serial(const SerialAdapterOptions& options);
  // Surprise removal, then removal; the adapter (or bridge) leaves the bus.
  NTSTATUS unplug(std::string_view name);
  // One PnP request to the adapter's (or bridge's) stack.  As under the real PnP manager, a start
  // reaches only a stack that is not running (STATUS_INVALID_DEVICE_REQUEST otherwise), and
  // nothing reaches a stack after its removal (STATUS_NO_SUCH_DEVICE).
  NTSTATUS pnp(std::string_view name, UCHAR minor);
  PluggedSerialAdapter* find_serial(std::string_view name);
  std::vector<PluggedSerialAdapter*> serial_adapters();

  // ---- printer bridges (call from a simulated thread) -------------------------------------------
  // Writes the device key "Enum\USB\VID_0C9E&PID_0300\<instance>" ("Class", "HardwareID",
  // "Driver") and its driver key under "System\CurrentControlSet\Services\Class\USB2LPTPort"
  // (kept from an earlier plug of the same instance), adds the device node, connects the bridge
  // with its printer to the bus and has the PnP manager add and start it with the printer-port
  // driver.  A bridge that drops off the bus by itself (devices::PrinterBridge::vanish_after) is
  // unplugged on a simulated thread of the machine's.  Throws Refused for a name or device ID in
  // use, or a full bus.
  PluggedBridge& plug_bridge(const PrinterBridgeOptions& options);
  PluggedBridge* find_bridge(std::string_view name);
  std::vector<PluggedBridge*> bridges();
  // The printer-port driver's object.
  PDRIVER_OBJECT printer_driver() const;

  // ---- the adapters' serial lines (adapters with the UART firmware) ---------------------------
  // Each adapter starts with its own scripted peer plugged into its line.  A plug shows the adapter
  // its modem lines at once: change plugs from a simulated thread.  A null-modem cable
  // joins the adapter's connector to `other`'s; plugging anything into either end of a cable pulls
  // the cable out of both, and the far end is left with nothing plugged.  Throws Refused for an
  // unknown adapter, one without the UART firmware, or a cable from an adapter to itself.
  void plug_line(std::string_view name, LinePlugKind kind, std::string_view other = {});
  LinePlugKind line_plug(std::string_view name);
  // The adapter's scripted peer (it exists whether or not it is plugged in); throws Refused as above.
  devices::ScriptedPeer& line_peer(std::string_view name);
  // The adapter at the far end of the adapter's null-modem cable, or null.
  PluggedSerialAdapter* null_modem_partner(std::string_view name);
  // The adapter's UART firmware, or null when it runs another firmware.
  static devices::UartFirmware* uart(const PluggedSerialAdapter& adapter);
  // The UART of the adapter plugged in under `name`; throws Refused when there is none.
  devices::UartFirmware& uart_of(std::string_view name);

  // ---- the COM port ----------------------------------------------------------------------------
  // The serial stack and the port host, wired to the serial driver's exports; every call into the
  // driver is charged to it.  Call them from a simulated thread.
  vcomm::SerialStack& serial_stack();
  vcomm::PortHost& port_host();
  // Runs a call inside the serial driver (what it allocates is charged to it), as the port host
  // and the serial stack call it.  Throws Refused once the machine shuts down.
  const vcomm::DriverCall& serial_driver_call() const;

  // ---- the disk, the desktop and restarts -----------------------------------------------------
  // The drives C: and A: (the floppy drive) and what the machine's programs see of it.
  win32::Drives& drives();
  win32::Desktop& desktop();
  // Puts the package's files and keys for these models ("0200", "0210", "0300") on the machine,
  // as its setup would.  Throws Refused for an id that is no model of the package.
  void install_package(const std::vector<std::string>& models);
  // The package's driver disk goes into the floppy drive (A:\BAYMATE.EXE on it), or comes out.
  void insert_floppy();
  void eject_floppy();
  // The machine restarts: the port object goes, the drivers unload and load again, the system's
  // driver database is rebuilt if missing, and every plugged device is enumerated and started
  // afresh; the registry and the disks are kept.  Call from outside the simulated threads.
  void reboot();

  // The print spooler that runs on the machine (machine_spooler.cpp); throws Refused while none
  // runs (during a restart, after the shutdown).
  spooler::Spooler& spooler();

  void save_registry();
  // Hands the USB capture's records so far to its file (whole records only).
  void flush_capture();
  // The serial driver's object (for calls into its exported routines through kernel().call_into).
  PDRIVER_OBJECT serial_driver() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace machine
