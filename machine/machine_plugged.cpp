// What every device plugged into the bus shares, serial adapter or printer bridge: leaving the
// bus, and the PnP requests a script sends to its stack.
#include "machine/machine_impl.h"

namespace machine {

NTSTATUS Machine::Impl::detach(PluggedDevice& plugged, usb::Device& device) {
  bus->unplug(device);
  // A removal request of its own may have taken the stack away already.
  const NTSTATUS status = plugged.pdo != nullptr ? kernel->pnp().remove(plugged.pdo, true) : STATUS_SUCCESS;
  config_manager->remove_node(plugged.devnode);
  plugged.pdo = nullptr;
  plugged.started = false;
  return status;
}

NTSTATUS Machine::Impl::send_pnp(PluggedDevice& plugged, const usb::Device& device, UCHAR minor) {
  if (plugged.pdo == nullptr) return STATUS_NO_SUCH_DEVICE;
  // A second start would have the driver set up (and list) the running device twice.
  if (minor == IRP_MN_START_DEVICE && plugged.started) return STATUS_INVALID_DEVICE_REQUEST;
  const NTSTATUS status = kernel->pnp().send(plugged.pdo, minor);
  if (minor == IRP_MN_START_DEVICE) plugged.started = NT_SUCCESS(status);
  if (minor == IRP_MN_STOP_DEVICE && NT_SUCCESS(status)) plugged.started = false;
  // A removal request deletes the bus driver's object with the stack: nobody may use it again.
  if (bus->pdo(device) == nullptr) {
    plugged.pdo = nullptr;
    plugged.started = false;
  }
  return status;
}

NTSTATUS Machine::unplug(std::string_view name) {
  if (PluggedSerialAdapter* adapter = find_serial(name)) return impl_->unplug(*adapter);
  if (PluggedBridge* bridge = find_bridge(name)) return impl_->unplug(*bridge);
  throw Refused("nothing named " + std::string(name) + " is plugged");
}

NTSTATUS Machine::pnp(std::string_view name, UCHAR minor) {
  if (PluggedBridge* bridge = find_bridge(name)) return impl_->send_pnp(*bridge, *bridge->device, minor);
  PluggedSerialAdapter* adapter = find_serial(name);
  if (adapter == nullptr) throw Refused("nothing named " + std::string(name) + " is plugged");
  const NTSTATUS status = impl_->send_pnp(*adapter, *adapter->device, minor);
  if (minor == IRP_MN_START_DEVICE && adapter->started) impl_->number_waiting_adapters();
  return status;
}

}  // namespace machine
