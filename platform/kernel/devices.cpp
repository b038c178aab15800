// Device objects, their stacks, names and symbolic links.
#include <algorithm>
#include <cstring>

#include "platform/kernel/kernel_impl.h"

namespace kernel {
namespace {

// The device extension shares the DEVICE_OBJECT's allocation and starts at the first 16-byte
// boundary after it. For example, a 200-byte object gives (200 + 15) / 16 * 16 = 208 as the
// extension's offset.
constexpr std::size_t kExtensionOffset = (sizeof(DEVICE_OBJECT) + 15) / 16 * 16;

// Walks the driver's NextDevice chain through a pointer to each link, so removing the head and
// removing a later device are the same assignment. A device not on the chain leaves it unchanged.
void unlink_from_driver(PDEVICE_OBJECT device) {
  PDEVICE_OBJECT* link = &device->DriverObject->DeviceObject;
  while (*link != nullptr && *link != device) link = &(*link)->NextDevice;
  if (*link == device) *link = device->NextDevice;
}

}  // namespace

// Returns null for any address that is not a live device, which is why ObReferenceObject and the
// others can pass arbitrary objects here.
DeviceRecord* Kernel::Impl::device(const void* object) {
  auto it = devices.find(object);
  return it == devices.end() ? nullptr : it->second.get();
}

// The memory stays while anything still points at it: a reference, a request in progress, or a
// device attached above it.
void Kernel::Impl::release_device_if_unused(DeviceRecord& record) {
  if (!record.deleted || record.object->ReferenceCount > 0 || record.irp_refs > 0 || record.in_dispatch > 0 ||
      record.object->AttachedDevice != nullptr)
    return;
  // Read before erasing, because the record (and so `lower`) goes with devices.erase.
  PDEVICE_OBJECT lower = record.lower;
  forget_memory(record.object, record.object->Size);
  devices.erase(record.object);
  if (lower != nullptr) {
    // The device below still names the freed object as attached; device() no longer finds it, so
    // the link is cleared.
    if (lower->AttachedDevice != nullptr && device(lower->AttachedDevice) == nullptr) lower->AttachedDevice = nullptr;
    // Freeing this device may leave the one below with nothing above it, so the release continues
    // down the stack.
    if (DeviceRecord* below = device(lower)) release_device_if_unused(*below);
  }
}

// Lists the bottom of every stack that has a device attached, skipping deleted devices and lone
// unattached ones. Sorting by serial gives creation order rather than the container's iteration
// order.
std::vector<PDEVICE_OBJECT> Kernel::Impl::stack_bottoms() const {
  std::vector<const DeviceRecord*> bottoms;
  for (const auto& [object, record] : devices) {
    if (!record->deleted && record->lower == nullptr && record->object->AttachedDevice != nullptr)
      bottoms.push_back(record.get());
  }
  std::sort(bottoms.begin(), bottoms.end(), [](const auto* a, const auto* b) { return a->serial < b->serial; });
  std::vector<PDEVICE_OBJECT> out;
  for (const DeviceRecord* record : bottoms) out.push_back(record->object);
  return out;
}

// Reports each undeleted device of the driver in creation order, then each symbolic link it
// created and never deleted. links.at is safe only because the create and delete functions add and
// erase links and link_owners together.
void Kernel::Impl::report_leftovers(PDRIVER_OBJECT driver, const std::string& driver_name) {
  std::vector<const DeviceRecord*> left;
  for (const auto& [object, record] : devices) {
    if (!record->deleted && record->object->DriverObject == driver) left.push_back(record.get());
  }
  std::sort(left.begin(), left.end(), [](const auto* a, const auto* b) { return a->serial < b->serial; });
  for (const DeviceRecord* record : left) {
    verifier.report(Check::UnloadLeftovers, "device object " + (record->name.empty() ? std::string("(unnamed)") : record->name) +
                                                " left at unload of " + driver_name);
  }
  for (const auto& [key, owner] : link_owners) {
    if (owner == driver)
      verifier.report(Check::UnloadLeftovers, "symbolic link " + links.at(key).first + " left at unload of " + driver_name);
  }
}

// Returns `d` itself when nothing is attached to it.
PDEVICE_OBJECT Kernel::Impl::top_of_stack(PDEVICE_OBJECT d) const {
  while (d->AttachedDevice != nullptr) d = d->AttachedDevice;
  return d;
}

}  // namespace kernel

using kernel::kernel_state;

NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                        DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN, PDEVICE_OBJECT* DeviceObject) {
  auto& k = kernel_state();
  *DeviceObject = nullptr;
  // At dispatch level or above the call fails, with *DeviceObject already null.
  if (!k.passive_only("IoCreateDevice")) return STATUS_INVALID_DEVICE_REQUEST;
  std::string name = kernel::narrow(DeviceName);
  if (!name.empty()) {
    if (name.front() != '\\') return STATUS_OBJECT_NAME_INVALID;
    // Names are keyed in lower case, so a name differing only in case from an existing one
    // collides.
    if (k.names.count(kernel::lower_case(name)) != 0) return STATUS_OBJECT_NAME_COLLISION;
  }
  auto record = std::make_unique<kernel::DeviceRecord>();
  const std::size_t size = kernel::kExtensionOffset + DeviceExtensionSize;
  record->memory = std::make_unique<std::byte[]>(size);  // value-initialised: all zero
  auto* d = reinterpret_cast<PDEVICE_OBJECT>(record->memory.get());
  d->Type = kernel::kDeviceType;
  d->Size = static_cast<USHORT>(size);
  d->DriverObject = DriverObject;
  d->Flags = DO_DEVICE_INITIALIZING;
  d->Characteristics = DeviceCharacteristics;
  // A zero-size extension gets null rather than a pointer just past the object.
  d->DeviceExtension = DeviceExtensionSize == 0 ? nullptr : record->memory.get() + kernel::kExtensionOffset;
  d->DeviceType = DeviceType;
  d->StackSize = 1;
  d->KernelObject = record.get();
  // New devices go to the head of the driver's device chain.
  d->NextDevice = DriverObject->DeviceObject;
  DriverObject->DeviceObject = d;
  record->object = d;
  record->name = name;
  // Serials count from 1 across all devices and drive the creation-order sorts above.
  record->serial = ++k.devices_created;
  record->device_state.DeviceState = PowerDeviceD0;
  if (!name.empty()) k.names[kernel::lower_case(name)] = d;
  k.devices.emplace(d, std::move(record));
  *DeviceObject = d;
  return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT DeviceObject) {
  auto& k = kernel_state();
  kernel::DeviceRecord* record = k.device(DeviceObject);
  // Deleting an unknown address, or the same device twice, does nothing.
  if (record == nullptr || record->deleted) return;
  // The request being dispatched to this device right now (a removal) does not count as pending.
  if (record->irp_refs > record->in_dispatch)
    k.verifier.report(kernel::Check::DeviceDeletedBusy,
                      "IoDeleteDevice of " + (record->name.empty() ? std::string("an unnamed device") : record->name) +
                          " with " + std::to_string(record->irp_refs - record->in_dispatch) + " requests pending");
  // The name is freed at once, so a new device may take it while this one's memory lingers.
  if (!record->name.empty()) k.names.erase(kernel::lower_case(record->name));
  kernel::unlink_from_driver(DeviceObject);
  record->deleted = true;
  // The memory itself goes only when nothing holds it any more. Otherwise a later dereference,
  // detach, completed request or dispatch return frees it.
  k.release_device_if_unused(*record);
}

// Attaches above the current top of the target's stack, not the target itself. The new device
// needs one stack location more than the device it sits on, e.g. 2 below gives 3. SourceDevice
// must be a device created by IoCreateDevice, since its record is dereferenced.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice) {
  auto& k = kernel_state();
  PDEVICE_OBJECT top = k.top_of_stack(TargetDevice);
  top->AttachedDevice = SourceDevice;
  SourceDevice->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  k.device(SourceDevice)->lower = top;
  return top;
}

void IoDetachDevice(PDEVICE_OBJECT TargetDevice) {
  auto& k = kernel_state();
  PDEVICE_OBJECT upper = TargetDevice->AttachedDevice;
  if (upper == nullptr) return;
  TargetDevice->AttachedDevice = nullptr;
  // The link is cleared on both sides before the target may be released.
  if (kernel::DeviceRecord* record = k.device(upper)) record->lower = nullptr;
  if (kernel::DeviceRecord* record = k.device(TargetDevice)) k.release_device_if_unused(*record);
}

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName) {
  auto& k = kernel_state();
  std::string link = kernel::narrow(SymbolicLinkName);
  if (link.empty() || link.front() != '\\') return STATUS_OBJECT_NAME_INVALID;
  std::string key = kernel::lower_case(link);
  if (k.links.count(key) != 0) return STATUS_OBJECT_NAME_COLLISION;
  k.links[key] = {link, kernel::narrow(DeviceName)};
  // The owner is what report_leftovers matches against at unload.
  k.link_owners[key] = kernel::current_owner();
  return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING SymbolicLinkName) {
  auto& k = kernel_state();
  const std::string key = kernel::lower_case(kernel::narrow(SymbolicLinkName));
  // Both maps are erased together, keeping report_leftovers' links.at valid.
  k.link_owners.erase(key);
  return k.links.erase(key) != 0 ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject) {
  PDEVICE_OBJECT top = kernel_state().top_of_stack(DeviceObject);
  // The caller holds a reference on the top device and must drop it with ObDereferenceObject.
  ObReferenceObject(top);
  return top;
}

void ObReferenceObject(PVOID Object) {
  // Only device objects are counted; references to any other object are ignored.
  if (kernel_state().device(Object) != nullptr) ++static_cast<PDEVICE_OBJECT>(Object)->ReferenceCount;
}

void ObDereferenceObject(PVOID Object) {
  auto& k = kernel_state();
  kernel::DeviceRecord* record = k.device(Object);
  // Dereferencing at a count of zero is ignored. Dropping the last reference of a deleted device
  // frees it.
  if (record == nullptr || record->object->ReferenceCount == 0) return;
  --record->object->ReferenceCount;
  k.release_device_if_unused(*record);
}
