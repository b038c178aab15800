// The machine's parts, in the order they are built (and the reverse of the order they go).
#pragma once

#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "devices/printer/printer.h"
#include "devices/printer_bridge/printer_bridge.h"
#include "devices/serial_adapter/loopback_plug.h"
#include "devices/serial_adapter/null_modem_cable.h"
#include "devices/serial_adapter/scripted_peer.h"
#include "devices/serial_adapter/serial_adapter.h"
#include "machine/machine.h"
#include "machine/registry_saver.h"
#include "platform/usb/bus_driver.h"
#include "platform/usb/host_controller.h"
#include "platform/usb/pcap_writer.h"
#include "platform/vcomm/port_host.h"
#include "platform/spooler/spooler.h"
#include "platform/vcomm/serial_stack.h"
#include "platform/win32/desktop.h"
#include "platform/win32/drives.h"

namespace machine {

struct Machine::Impl {
  MachineOptions options;
  std::filesystem::path registry_file;
  registry::Registry registry;
  std::unique_ptr<sim::Scheduler> scheduler;
  std::unique_ptr<kernel::Kernel> kernel;
  std::unique_ptr<vmm::ConfigManager> config_manager;
  DEVNODE host_controller_node = 0;
  DEVNODE root_hub_node = 0;
  // Adapters outlive the host controller, which may still refer to those that are connected.
  std::vector<std::unique_ptr<devices::SerialAdapter>> hardware;
  // A bridge with the printer on its cable; as the adapters, it outlives the host controller.
  struct BridgeHardware {
    std::unique_ptr<devices::Printer> printer;  // declared first: the bridge lets go of it first
    std::unique_ptr<devices::PrinterBridge> bridge;
  };
  std::vector<BridgeHardware> bridge_hardware;
  std::unique_ptr<usb::HostController> host;
  std::ofstream pcap_file;
  std::unique_ptr<usb::PcapWriter> pcap;
  std::unique_ptr<usb::BusDriver> bus;
  PDRIVER_OBJECT krlusb = nullptr;
  PDRIVER_OBJECT krlptr = nullptr;
  std::unique_ptr<vcomm::SerialStack> serial_stack;
  std::unique_ptr<vcomm::PortHost> port_host;
  std::vector<std::unique_ptr<PluggedSerialAdapter>> serial;  // plugged, in plug order
  unsigned adapters_named = 0;
  std::vector<std::unique_ptr<PluggedBridge>> bridges;  // plugged, in plug order
  unsigned bridges_named = 0;
  bool down = false;
  std::unique_ptr<RegistrySaver> registry_saver;  // goes before the scheduler it uses

  // The line connector of an adapter with the UART firmware and the plugs the machine keeps for
  // it.  It lives as long as the adapter's hardware (an adapter unplugged from the bus keeps its
  // serial cable), and pulls its plug out before the plugs go.
  struct Line {
    Line(devices::SerialAdapter& adapter, devices::UartFirmware& firmware);
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    void plug(devices::LinePlug* plug, LinePlugKind plugged_kind);

    devices::SerialAdapter* device;
    devices::UartFirmware* uart;
    devices::ScriptedPeer peer;
    std::unique_ptr<devices::LoopbackPlug> loopback;  // made when first plugged
    LinePlugKind kind = LinePlugKind::None;
    // Its null-modem cable (owned by the machine) and the line at the cable's other end.
    devices::NullModemCable* cable = nullptr;
    Line* far = nullptr;
  };
  // Cables before lines: the lines go first and pull the cables' ends out of their connectors.
  std::vector<std::unique_ptr<devices::NullModemCable>> cables;
  std::vector<std::unique_ptr<Line>> lines;
  // Gives a freshly built adapter its line with the scripted peer plugged in (nothing for another
  // firmware).
  void add_line(devices::SerialAdapter& adapter);
  Line& line_of(std::string_view name);
  // Pulls the line's null-modem cable out of both connectors and throws it away.
  void pull_cable(Line& line);

  // The drives and the desktop of the machine's programs (machine_disk.cpp).
  std::unique_ptr<win32::Drives> drives;
  std::unique_ptr<win32::Desktop> desktop;
  bool new_folder = false;  // the folder had no registry file when the machine first booted
  // The system's driver database, rebuilt at boot when a file of it is missing.
  void rebuild_driver_database();

  explicit Impl(MachineOptions machine_options);
  void boot();
  void shutdown();
  // "INST1", "INST2", ...: the first whose device ID is not in the tree.
  std::string fresh_instance(std::uint16_t product_id) const;
  NTSTATUS unplug(PluggedSerialAdapter& adapter);
  NTSTATUS unplug(PluggedBridge& bridge);
  // Unplugs the bridge, which dropped off the bus by itself, on a simulated thread.
  void unplug_vanished(const devices::PrinterBridge& device);
  // The device leaves the bus: surprise removal and removal of its stack, its node goes.
  NTSTATUS detach(PluggedDevice& plugged, usb::Device& device);
  // One PnP request to a plugged device's stack, with the PnP manager's own refusals.
  NTSTATUS send_pnp(PluggedDevice& plugged, const usb::Device& device, UCHAR minor);
  // The adapter's hardware onto the bus (false when the bus is full), then its device key and node
  // and the PnP manager's add and start, as at a plug-in or a boot.
  bool connect(PluggedSerialAdapter& adapter);
  void start(PluggedSerialAdapter& adapter, const std::optional<std::string>& port_number);
  // The same for a bridge with its printer: onto the bus, then its keys, node, add and start.
  bool connect(PluggedBridge& bridge);
  void start(PluggedBridge& bridge);

  // The serial stack and the port host around the loaded serial driver.
  void wire_port_host();
  vcomm::DriverCall driver_call;  // into the serial driver, for the port host and the serial stack
  vcomm::DriverCall port_call;    // the same for the programs' port calls, refused once the machine shuts down
  // The print spooler, started after the drivers at every boot (machine_spooler.cpp); it goes
  // first, while the drivers and devices its monitors use are still there.
  std::unique_ptr<spooler::Spooler> spooler;
  void start_spooler();
  void stop_spooler();

  // After a successful start of the adapter: has the port host number the adapters that wait.
  // Has the port host number the adapters that the driver holds waiting for a COM number.
  void number_waiting_adapters();
};

// "USB\VID_0C9E&PID_0200\INST1": the adapter's device ID, and its key below "Enum".
std::string device_id_of(std::uint16_t product_id, std::string_view instance);

}  // namespace machine
