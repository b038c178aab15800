// Printer bridges: the keys the system keeps for them, the bridge and its printer on the bus, and
// a bridge that drops off the bus by itself.
#include "machine/bridge_keys.h"
#include "machine/machine_impl.h"

namespace machine {

PluggedBridge& Machine::plug_bridge(const PrinterBridgeOptions& options) {
  Impl& m = *impl_;
  auto plugged = std::make_unique<PluggedBridge>();
  plugged->name = options.name.empty() ? "p" + std::to_string(m.bridges_named + 1) : options.name;
  if (find_bridge(plugged->name) != nullptr || find_serial(plugged->name) != nullptr) {
    throw Refused("a device named " + plugged->name + " is plugged");
  }
  plugged->instance = options.instance.empty() ? m.fresh_instance(devices::kBridgeProductId) : options.instance;
  const std::string device_id = device_id_of(devices::kBridgeProductId, plugged->instance);
  if (m.config_manager->find(device_id) != 0) throw Refused("a bridge with the device ID " + device_id + " is plugged");

  Impl::BridgeHardware hardware;
  hardware.bridge = std::make_unique<devices::PrinterBridge>(options.hardware);
  if (options.printer != PrinterPresence::None) {
    hardware.printer = std::make_unique<devices::Printer>(options.printer_options);
    hardware.printer->set_power(options.printer == PrinterPresence::On);
    hardware.bridge->connect_printer(hardware.printer.get());
  }
  plugged->device = hardware.bridge.get();
  plugged->printer = hardware.printer.get();
  // The bus first: a full bus leaves no key or node behind.
  if (!m.connect(*plugged)) {
    throw Refused("the USB bus has no free address for " + plugged->name + " (127 devices at most)");
  }
  plugged->device->on_vanish([&m, device = plugged->device] { m.unplug_vanished(*device); });
  m.bridge_hardware.push_back(std::move(hardware));
  m.bridges_named++;
  m.start(*plugged);
  m.bridges.push_back(std::move(plugged));
  return *m.bridges.back();
}

bool Machine::Impl::connect(PluggedBridge& bridge) {
  bridge.pdo = bus->plug(*bridge.device);
  if (bridge.pdo == nullptr) return false;
  bridge.address = bus->address(*bridge.device);
  return true;
}

void Machine::Impl::start(PluggedBridge& bridge) {
  bridge.driver_key = write_bridge_keys(registry, bridge.instance);
  bridge.devnode =
      config_manager->add_node(root_hub_node, device_id_of(devices::kBridgeProductId, bridge.instance), DN_DRIVER_LOADED);
  bridge.start_status = kernel->pnp().add_and_start(bridge.pdo, krlptr);
  bridge.started = NT_SUCCESS(bridge.start_status);
  config_manager->set_status(bridge.devnode, DN_DRIVER_LOADED | DN_NOT_FIRST_TIME | (bridge.started ? DN_STARTED : 0));
}

NTSTATUS Machine::Impl::unplug(PluggedBridge& bridge) {
  const NTSTATUS status = detach(bridge, *bridge.device);
  std::erase_if(bridges, [&bridge](const auto& b) { return b.get() == &bridge; });
  return status;
}

// The bridge told the bus it is gone while the host controller was working with it: the system
// learns it on a thread of its own, as a hub's change report reaches the PnP manager.
void Machine::Impl::unplug_vanished(const devices::PrinterBridge& device) {
  scheduler->spawn("bridge gone", [this, &device] {
    for (const auto& bridge : bridges) {
      if (bridge->device == &device) {
        unplug(*bridge);
        return;
      }
    }
  });
}

PluggedBridge* Machine::find_bridge(std::string_view name) {
  for (const auto& b : impl_->bridges) {
    if (b->name == name) return b.get();
  }
  return nullptr;
}

std::vector<PluggedBridge*> Machine::bridges() {
  std::vector<PluggedBridge*> list;
  for (const auto& b : impl_->bridges) list.push_back(b.get());
  return list;
}

PDRIVER_OBJECT Machine::printer_driver() const { return impl_->krlptr; }

}  // namespace machine
