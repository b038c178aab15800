// Serial adapters: the device key and node the system keeps for them, the hardware on the bus,
// and the PnP requests that bring them up and take them away.
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "devices/serial_adapter/queued_firmware.h"
#include "devices/serial_adapter/uart_firmware.h"
#include "machine/machine_impl.h"
#include "machine/package.h"

namespace machine {

// The product ID takes four uppercase hex digits, so 0x0200 and "INST1" give
// "USB\VID_0C9E&PID_0200\INST1".
std::string device_id_of(std::uint16_t product_id, std::string_view instance) {
  char id[32];
  std::snprintf(id, sizeof(id), "USB\\VID_0C9E&PID_%04X\\", product_id);
  return id + std::string(instance);
}

namespace {

std::unique_ptr<devices::Firmware> firmware_of(FirmwareKind kind) {
  // Every kind but Queued gets the UART firmware.
  if (kind == FirmwareKind::Queued) return std::make_unique<devices::QueuedFirmware>();
  return std::make_unique<devices::UartFirmware>();
}

// The device ID without its trailing backslash and instance, e.g. "USB\VID_0C9E&PID_0210".
std::string hardware_id_of(std::uint16_t product_id) {
  char id[32];
  std::snprintf(id, sizeof(id), "USB\\VID_0C9E&PID_%04X", product_id);
  return id;
}

}  // namespace

// Unique across the package's products: no device of another product is plugged under the name or
// has a key of that name, so that no two devices of the package ever share an instance name.
std::string Machine::Impl::fresh_instance(std::uint16_t product_id) const {
  constexpr std::uint16_t kProducts[] = {0x0200, 0x0210, 0x0300};
  for (unsigned n = 1;; n++) {
    const std::string instance = "INST" + std::to_string(n);
    // A name is taken when any product has a node under it, or another product has an Enum key
    // under it; this product's own key does not count, so a re-plugged device can reuse its old
    // key. Example: with 0x0210's INST1 plugged, 0x0200 gets INST2.
    const bool taken = std::any_of(std::begin(kProducts), std::end(kProducts), [&](std::uint16_t other) {
      return config_manager->find(device_id_of(other, instance)) != 0 ||
             (other != product_id && registry.key_exists("HKEY_LOCAL_MACHINE\\Enum\\" + device_id_of(other, instance)));
    });
    if (!taken) return instance;
  }
}

PluggedSerialAdapter& Machine::plug_serial(const SerialAdapterOptions& options) {
  Impl& m = *impl_;
  auto plugged = std::make_unique<PluggedSerialAdapter>();
  // adapters_named grows only on a successful plug and never shrinks, so after s1 is unplugged the
  // next default name is s2.
  plugged->name = options.name.empty() ? "s" + std::to_string(m.adapters_named + 1) : options.name;
  if (find_serial(plugged->name) != nullptr || find_bridge(plugged->name) != nullptr) {
    throw Refused("a device named " + plugged->name + " is plugged");
  }
  plugged->instance = options.instance.empty() ? m.fresh_instance(options.product_id) : options.instance;
  const std::string device_id = device_id_of(options.product_id, plugged->instance);
  if (m.config_manager->find(device_id) != 0) throw Refused("an adapter with the device ID " + device_id + " is plugged");

  // The product ID in the options overrides whatever the hardware options carry.
  devices::AdapterOptions hardware = options.adapter.value_or(devices::AdapterOptions{});
  hardware.product_id = options.product_id;
  auto device = std::make_unique<devices::SerialAdapter>(hardware, firmware_of(options.firmware));

  plugged->device = device.get();
  // The bus first: a full bus leaves no key or node behind.
  if (!m.connect(*plugged)) {
    throw Refused("the USB bus has no free address for " + plugged->name + " (127 devices at most)");
  }
  // The hardware is kept only once the bus took it; on a refusal above, the local unique_ptr
  // destroys it.
  m.hardware.push_back(std::move(device));
  m.add_line(*m.hardware.back());
  m.adapters_named++;
  m.start(*plugged, options.port_number);
  m.serial.push_back(std::move(plugged));
  PluggedSerialAdapter& adapter = *m.serial.back();
  // Only a started adapter can be waiting in the driver for a COM number.
  if (adapter.started) m.number_waiting_adapters();
  return adapter;
}

bool Machine::Impl::connect(PluggedSerialAdapter& adapter) {
  adapter.pdo = bus->plug(*adapter.device);
  if (adapter.pdo == nullptr) return false;
  adapter.address = bus->address(*adapter.device);
  return true;
}

void Machine::Impl::start(PluggedSerialAdapter& adapter, const std::optional<std::string>& port_number) {
  const std::uint16_t product_id = adapter.device->options().product_id;
  const std::string device_id = device_id_of(product_id, adapter.instance);
  const std::string key = "HKEY_LOCAL_MACHINE\\Enum\\" + device_id;
  // Read before the keys below are written, which would make the key exist.
  const bool first_plug = !registry.key_exists(key);
  registry.set(key, "Class", registry::Value::string("USB"));
  registry.set(key, "HardwareID", registry::Value::string(hardware_id_of(product_id)));
  if (first_plug) write_first_plug_keys(registry, product_id, adapter.instance);
  // Without a number, as at a reboot, any PortNumber already in the key stays.
  if (port_number) registry.set(key, "PortNumber", registry::Value::string(*port_number));
  // Only the device being started still needs enumerating, so the driver's lookup finds it.
  adapter.devnode = config_manager->add_node(root_hub_node, device_id, DN_NEED_TO_ENUM);

  adapter.start_status = kernel->pnp().add_and_start(adapter.pdo, krlusb);
  adapter.started = NT_SUCCESS(adapter.start_status);
  // The node's status is read back after the start, so flags set meanwhile are kept; a node
  // without a status counts as 0.
  const ULONG status = config_manager->status(adapter.devnode).value_or(0);
  config_manager->set_status(adapter.devnode,
                             (status & ~DN_NEED_TO_ENUM) | DN_DRIVER_LOADED | DN_STARTED | DN_NOT_FIRST_TIME);
}

NTSTATUS Machine::Impl::unplug(PluggedSerialAdapter& adapter) {
  // The hardware and its line stay in the machine's lists; only the plugged record goes.
  const NTSTATUS status = detach(adapter, *adapter.device);
  std::erase_if(serial, [&adapter](const auto& a) { return a.get() == &adapter; });
  return status;
}

// A linear search by name; nullptr when nothing of that name is plugged.
PluggedSerialAdapter* Machine::find_serial(std::string_view name) {
  for (const auto& a : impl_->serial) {
    if (a->name == name) return a.get();
  }
  return nullptr;
}

std::vector<PluggedSerialAdapter*> Machine::serial_adapters() {
  std::vector<PluggedSerialAdapter*> list;
  for (const auto& a : impl_->serial) list.push_back(a.get());
  return list;
}

PDRIVER_OBJECT Machine::serial_driver() const { return impl_->krlusb; }

}  // namespace machine
