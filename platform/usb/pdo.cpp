/*
 * Serves URBs sent to one simulated USB device object by turning them into transfers on the
 * HostController. submit checks the request's size and the connection, then dispatches on the URB
 * function. Each handler either fails the IRP at once through fail_now, or pends it with pend and
 * submits one or more transfers. pend records the IRP in pending_ under a rising serial, marks the
 * URB and buffer in use, and installs the cancel routine. Every transfer completes through
 * step_done, which either runs the next chained step or ends the request with finish.
 * Configuration and interface selection send their standard requests first and open pipes only
 * when all of them succeed. remove and the destructor detach from the controller so that no
 * completion reaches a Pdo that is gone.
 */
#include "platform/usb/pdo.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/kernel/in_use.h"
#include "platform/usb/descriptor_walk.h"

namespace usb::detail {

namespace {


// The size of each known request's record; a request shorter than that is refused.
std::optional<std::size_t> record_size(USHORT function) {
  // These sizes must cover every function handled in submit's dispatch and in fail_now's switch; a
  // function missing here is refused before either of them runs.
  switch (function) {
    case URB_FUNCTION_SELECT_CONFIGURATION: return sizeof(_URB_SELECT_CONFIGURATION);
    case URB_FUNCTION_SELECT_INTERFACE: return sizeof(_URB_SELECT_INTERFACE);
    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_RESET_PIPE: return sizeof(_URB_PIPE_REQUEST);
    case URB_FUNCTION_CONTROL_TRANSFER: return sizeof(_URB_CONTROL_TRANSFER);
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: return sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: return sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST);
    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_CLASS_DEVICE:
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_CLASS_ENDPOINT: return sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    default: return std::nullopt;
  }
}

// A request's data: its buffer pointer, else the memory its MDL maps.  Null when data is
// expected and there is none.
std::optional<std::span<std::uint8_t>> transfer_buffer(PVOID buffer, PMDL mdl, ULONG length) {
  // A zero-length request gets an empty span even when it has no buffer and no MDL, so it goes
  // ahead without data.
  if (length == 0) return std::span<std::uint8_t>{};
  // The buffer pointer takes priority over the MDL. The MDL is used only when it is mapped and
  // covers the whole length.
  if (buffer == nullptr && (mdl == nullptr || mdl->MappedSystemVa == nullptr || mdl->ByteCount < length)) {
    return std::nullopt;
  }
  return std::span(static_cast<std::uint8_t*>(buffer != nullptr ? buffer : mdl->MappedSystemVa), length);
}

Pdo* pdo_of(PDEVICE_OBJECT object) {
  // A null object yields null, so the cancel routine only releases the lock.
  return object == nullptr ? nullptr : static_cast<PdoExtension*>(object->DeviceExtension)->pdo;
}

// The controller is told while the lock is held: releasing it lowers the IRQL, and the completion
// that may run then can free the request.
void cancel_routine(PDEVICE_OBJECT object, PIRP irp) {
  const KIRQL irql = irp->CancelIrql;
  // This only asks the controller to cancel; the IRP itself completes later through step_done and
  // finish.
  if (Pdo* pdo = pdo_of(object)) pdo->cancel(irp);
  IoReleaseCancelSpinLock(irql);
}

}  // namespace

Pdo::Pdo(HostController& controller, HandleNumbers& handles, Device& device, std::uint8_t address,
         PDEVICE_OBJECT object)
    : controller_(controller), handles_(handles), device_(device), address_(address), object_(object) {}

Pdo::~Pdo() {
  // Entries whose transfer is 0 have nothing on the bus (they are between steps or waiting on
  // at_next_frame). The others are forgotten so that their on_complete, which captures this, is
  // never called.
  for (const Pending& p : pending_) {
    if (p.transfer != 0) controller_.forget_completion(p.transfer);
  }
}

NTSTATUS Pdo::submit(PIRP irp, PURB urb) {
  // fail_now writes into the URB, so a null URB has its IRP completed directly.
  if (urb == nullptr) {
    irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_PARAMETER;
  }
  const USHORT function = urb->UrbHeader.Function;
  const auto size = record_size(function);
  if (!size) return fail_now(irp, urb, USBD_STATUS_INVALID_URB_FUNCTION);
  // The size is checked before any function-specific field is read.
  if (urb->UrbHeader.Length < *size) return fail_now(irp, urb, USBD_STATUS_INVALID_PARAMETER);
  // Checked after the size, so a malformed request is reported as malformed even on a device that
  // is gone.
  if (!connected_) return fail_now(irp, urb, USBD_STATUS_DEVICE_GONE);

  NTSTATUS status;
  switch (function) {
    case URB_FUNCTION_SELECT_CONFIGURATION: status = select_configuration(irp, urb); break;
    case URB_FUNCTION_SELECT_INTERFACE: status = select_interface(irp, urb); break;
    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_RESET_PIPE: status = pipe_request(irp, urb); break;
    case URB_FUNCTION_CONTROL_TRANSFER: status = control_transfer(irp, urb); break;
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: status = bulk_or_interrupt(irp, urb); break;
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: status = descriptor_request(irp, urb); break;
    default: status = vendor_or_class(irp, urb); break;
  }
  // A request cancelled before it reached us is cancelled as soon as it is on the bus.
  if (status == STATUS_PENDING && irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) cancel(irp);
  // STATUS_PENDING means the handler called pend; any other status means the IRP has already been
  // completed.
  return status;
}

void Pdo::cancel(PIRP irp) {
  // The serial was stored in DriverContext[0] by pend. The IRP is ignored if its serial is no
  // longer pending or its entry belongs to another IRP. A transfer id of 0 means the request is
  // between steps, so there is nothing to cancel.
  const Pending* p = pending(reinterpret_cast<Serial>(irp->Tail.Overlay.DriverContext[0]));
  if (p == nullptr || p->irp != irp) return;
  if (p->transfer != 0) controller_.cancel(p->transfer);
}

void Pdo::remove() {
  // complete_now runs step_done synchronously, which may finish the entry or start another step.
  // Whichever happens, each pass removes the front entry, so the loop ends.
  while (!pending_.empty()) {
    const Serial serial = pending_.front().serial;
    if (const TransferId id = pending_.front().transfer; id != 0) controller_.complete_now(id);
    if (pending(serial) != nullptr) finish(serial, USBD_STATUS_CANCELED);
  }
  close_pipes([](const Pipe&) { return true; });
  configuration_ = nullptr;
  // The held wait-wake IRP is a power IRP, so PoStartNextPowerIrp is called before it is completed
  // with STATUS_NO_SUCH_DEVICE.
  if (PIRP held = std::exchange(wait_wake_, nullptr)) {
    IoSetCancelRoutine(held, nullptr);
    held->IoStatus.Status = STATUS_NO_SUCH_DEVICE;
    PoStartNextPowerIrp(held);
    IoCompleteRequest(held, IO_NO_INCREMENT);
  }
}

// ---- request bookkeeping -------------------------------------------------------------------------

NTSTATUS Pdo::fail_now(PIRP irp, PURB urb, USBD_STATUS status) {
  urb->UrbHeader.Status = status;
  // Nothing moved: a transfer refused before it reached the bus says so in its length, so that
  // a caller counting bytes whatever the status counts none.
  const USHORT function = urb->UrbHeader.Function;
  // fail_now is also reached with a URB too short for its function, so the length fields are
  // zeroed only when the record is long enough to hold them.
  if (const auto size = record_size(function); size && urb->UrbHeader.Length >= *size) {
    switch (function) {
      case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: urb->UrbBulkOrInterruptTransfer.TransferBufferLength = 0; break;
      case URB_FUNCTION_CONTROL_TRANSFER: urb->UrbControlTransfer.TransferBufferLength = 0; break;
      case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: urb->UrbControlDescriptorRequest.TransferBufferLength = 0; break;
      case URB_FUNCTION_SELECT_CONFIGURATION:
      case URB_FUNCTION_SELECT_INTERFACE:
      case URB_FUNCTION_ABORT_PIPE:
      case URB_FUNCTION_RESET_PIPE: break;
      default: urb->UrbControlVendorClassRequest.TransferBufferLength = 0; break;
    }
  }
  const NTSTATUS result = nt_status_of(status);
  irp->IoStatus.Status = result;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return result;
}

// Takes the request over until the bus answers it.  The request block and its data are the
// hardware's until then: freeing them early is reported.
Pdo::Serial Pdo::pend(PIRP irp, PURB urb, std::span<std::uint8_t> buffer) {
  // Serials rise and entries are appended, so pending_ stays sorted by serial, which the binary
  // search in pending() relies on.
  const Serial serial = next_serial_++;
  Pending& p = pending_.emplace_back();
  p.serial = serial;
  p.irp = irp;
  p.urb = urb;
  // in_use[0] holds the URB and in_use[1] the buffer, if any; finish unmarks every non-null slot.
  p.in_use[0] = urb;
  kernel::mark_in_use(urb, urb->UrbHeader.Length);
  if (!buffer.empty()) {
    p.in_use[1] = buffer.data();
    kernel::mark_in_use(buffer.data(), buffer.size());
  }
  // The serial is stored before the cancel routine is installed, so a cancel that runs at once can
  // find the entry.
  urb->UrbHeader.Status = USBD_STATUS_PENDING;
  IoMarkIrpPending(irp);
  irp->Tail.Overlay.DriverContext[0] = reinterpret_cast<PVOID>(serial);
  IoSetCancelRoutine(irp, &cancel_routine);
  return serial;
}

Pdo::Pending* Pdo::pending(Serial serial) {
  auto it = std::lower_bound(pending_.begin(), pending_.end(), serial,
                             [](const Pending& p, Serial wanted) { return p.serial < wanted; });
  // Returns null when no entry has exactly this serial.
  return it == pending_.end() || it->serial != serial ? nullptr : &*it;
}

void Pdo::finish(Serial serial, USBD_STATUS status) {
  Pending* found = pending(serial);
  if (found == nullptr) return;
  // The entry is copied out before the erase invalidates `found`. It is erased before the IRP
  // completes, so neither cancel nor remove can find it again.
  const Pending p = std::move(*found);
  pending_.erase(pending_.begin() + (found - pending_.data()));
  for (const void* block : p.in_use) {
    if (block != nullptr) kernel::unmark_in_use(block);
  }
  p.urb->UrbHeader.Status = status;
  p.irp->IoStatus.Status = nt_status_of(status);
  // Byte counts are reported through the URB's length fields, never through Information.
  p.irp->IoStatus.Information = 0;
  // The cancel routine is cleared before completion, so it cannot be called for an IRP that is
  // finished.
  IoSetCancelRoutine(p.irp, nullptr);
  IoCompleteRequest(p.irp, IO_NO_INCREMENT);
}

void Pdo::transfer(Serial serial, TransferRequest request) {
  request.address = address_;
  // The lambda captures the serial rather than a Pending pointer, because pending_ entries move as
  // the vector grows and shrinks.
  request.on_complete = [this, serial](const TransferResult& result) { step_done(serial, result); };
  const TransferId id = controller_.submit(std::move(request));
  pending(serial)->transfer = id;
}

void Pdo::step_done(Serial serial, const TransferResult& result) {
  Pending* p = pending(serial);
  if (p == nullptr) return;
  // Cleared first, so a cancel between steps does not target a transfer that has already finished.
  p->transfer = 0;
  if (p->next_step) {
    // next_step is emptied before the call, because the call may install the following step's
    // continuation through control_steps.
    std::exchange(p->next_step, nullptr)(result);
    return;
  }
  // `transferred` points at the URB's length field, so the caller sees the bytes actually moved;
  // it is null for chained steps and resets.
  if (p->transferred != nullptr) *p->transferred = static_cast<ULONG>(result.actual);
  finish(serial, result.status);
}

void Pdo::control(Serial serial, const USB_SETUP_PACKET& setup, std::span<std::uint8_t> buffer, USHORT function,
                  ULONG* transferred) {
  TransferRequest request;
  request.setup = setup;
  request.buffer = buffer;
  request.urb_function = function;
  pending(serial)->transferred = transferred;
  transfer(serial, std::move(request));
}

// Standard requests sent one after another; the first failure ends the request with its status.
void Pdo::control_steps(Serial serial, std::vector<USB_SETUP_PACKET> steps, USHORT function,
                        std::function<void()> on_success) {
  // Reached after the last step has succeeded, or at once for an empty list.
  if (steps.empty()) {
    on_success();
    return;
  }
  TransferRequest request;
  request.setup = steps.front();
  request.urb_function = function;
  // The remaining steps travel in the continuation. For [SET_CONFIGURATION, SET_INTERFACE], the
  // first is sent and one step is carried; when that one succeeds the list is empty and on_success
  // runs.
  steps.erase(steps.begin());
  pending(serial)->next_step = [this, serial, function, steps = std::move(steps),
                                on_success = std::move(on_success)](const TransferResult& result) mutable {
    if (!USBD_SUCCESS(result.status)) {
      finish(serial, result.status);
      return;
    }
    control_steps(serial, std::move(steps), function, std::move(on_success));
  };
  transfer(serial, std::move(request));
}

std::function<void()> Pdo::guarded(std::function<void()> work) {
  // The work runs only while the object behind alive_ still exists, so a Pdo destroyed before the
  // frame runs nothing.
  return [alive = std::weak_ptr<int>(alive_), work = std::move(work)] {
    if (!alive.expired()) work();
  };
}

// ---- pipes ---------------------------------------------------------------------------------------

Pipe* Pdo::pipe(USBD_PIPE_HANDLE handle) const {
  for (const auto& p : pipes_) {
    // Closed pipes stay in pipes_, so a handle that matches a closed pipe yields null.
    if (p->handle == handle) return p->open ? p.get() : nullptr;
  }
  return nullptr;
}

void Pdo::close_pipes(std::function<bool(const Pipe&)> which) {
  for (auto& p : pipes_) {
    // Pipes that are already closed are skipped, so the controller is never asked to close an
    // endpoint twice.
    if (!p->open || !which(*p)) continue;
    p->open = false;
    controller_.close_endpoint(address_, p->endpoint);
  }
}

std::optional<Pdo::Selection> Pdo::parse_selection(const USB_CONFIGURATION_DESCRIPTOR* config,
                                                   PUSBD_INTERFACE_INFORMATION record) const {
  const auto walk = DescriptorWalk::of_configuration(config);
  // The whole configuration is validated before USBD_ParseConfigurationDescriptorEx walks it.
  if (!walk) return std::nullopt;
  auto* d = USBD_ParseConfigurationDescriptorEx(const_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config),
                                                const_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config),
                                                record->InterfaceNumber, record->AlternateSetting, -1, -1, -1);
  // open_interface writes one pipe record per endpoint, so the caller's record must have room for
  // all of them.
  if (d == nullptr || record->Length < USBD_INTERFACE_INFORMATION_SIZE(d->bNumEndpoints)) return std::nullopt;
  auto endpoints = walk->endpoints_of(d);
  if (endpoints.size() < d->bNumEndpoints) return std::nullopt;  // the descriptor promises more than it has
  // Endpoints beyond bNumEndpoints are dropped.
  endpoints.resize(d->bNumEndpoints);
  return Selection{record, *d, std::move(endpoints)};
}

void Pdo::open_interface(const Selection& s) {
  PUSBD_INTERFACE_INFORMATION info = s.record;
  info->Class = s.descriptor.bInterfaceClass;
  info->SubClass = s.descriptor.bInterfaceSubClass;
  info->Protocol = s.descriptor.bInterfaceProtocol;
  info->Reserved = 0;
  info->InterfaceHandle = handles_.next();
  info->NumberOfPipes = static_cast<ULONG>(s.endpoints.size());
  PUSBD_PIPE_INFORMATION records = info->Pipes;
  for (std::size_t i = 0; i < s.endpoints.size(); ++i) {
    const USB_ENDPOINT_DESCRIPTOR& e = s.endpoints[i];
    const auto type = static_cast<USBD_PIPE_TYPE>(e.bmAttributes & USB_ENDPOINT_TYPE_MASK);
    pipes_.push_back(
        std::make_unique<Pipe>(Pipe{handles_.next(), s.descriptor.bInterfaceNumber, e.bEndpointAddress, type, true}));
    // Each pipe gets a new handle and opens its endpoint on the controller.
    controller_.open_endpoint(address_, e);
    records[i].MaximumPacketSize = e.wMaxPacketSize;
    records[i].EndpointAddress = e.bEndpointAddress;
    records[i].Interval = e.bInterval;
    records[i].PipeType = type;
    records[i].PipeHandle = pipes_.back()->handle;
  }
}

// ---- requests ------------------------------------------------------------------------------------

NTSTATUS Pdo::select_configuration(PIRP irp, PURB urb) {
  auto& request = urb->UrbSelectConfiguration;
  const PUSB_CONFIGURATION_DESCRIPTOR config = request.ConfigurationDescriptor;
  if (config == nullptr) {
    // A null descriptor deconfigures the device: every pipe closes at once, then SET_CONFIGURATION
    // with value 0 goes out.
    close_pipes([](const Pipe&) { return true; });
    configuration_ = nullptr;
    const Serial serial = pend(irp, urb, {});
    control_steps(serial, {USB_SETUP_PACKET{0x00, USB_REQUEST_SET_CONFIGURATION, 0, 0, 0}}, URB_FUNCTION_SELECT_CONFIGURATION,
                  [this, serial] { finish(serial, USBD_STATUS_SUCCESS); });
    return STATUS_PENDING;
  }
  if (!DescriptorWalk::of_configuration(config)) return fail_now(irp, urb, USBD_STATUS_INVALID_PARAMETER);

  // The interface records follow one another, each `Length` bytes; a record that starts beyond
  // the request's length is not part of it.
  std::vector<Selection> selections;
  auto* base = reinterpret_cast<std::uint8_t*>(urb);
  std::size_t offset = offsetof(_URB_SELECT_CONFIGURATION, Interface);
  // The first record starts at offsetof(Interface), and each following one starts after the
  // previous record's Length. A request too short for all the interfaces stops the loop, and only
  // the records it holds are selected.
  for (UCHAR i = 0; i < config->bNumInterfaces; ++i) {
    if (offset + offsetof(USBD_INTERFACE_INFORMATION, Pipes) > urb->UrbHeader.Length) break;
    auto* record = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(base + offset);
    auto selection = parse_selection(config, record);
    if (!selection) return fail_now(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    offset += record->Length;
    selections.push_back(std::move(*selection));
  }

  // SET_INTERFACE is sent only for nonzero alternate settings, because SET_CONFIGURATION leaves
  // every interface in setting 0.
  std::vector<USB_SETUP_PACKET> steps{{0x00, USB_REQUEST_SET_CONFIGURATION, config->bConfigurationValue, 0, 0}};
  for (const Selection& s : selections) {
    if (s.descriptor.bAlternateSetting != 0) {
      steps.push_back({0x01, USB_REQUEST_SET_INTERFACE, s.descriptor.bAlternateSetting, s.descriptor.bInterfaceNumber, 0});
    }
  }
  auto copy = std::make_shared<Configuration>();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(config);
  // wTotalLength bytes are copied, so select_interface can parse the configuration later without
  // the caller's buffer.
  copy->descriptor.assign(bytes, bytes + config->wTotalLength);

  // The old pipes close before the steps go out, and the new ones open only when every step
  // succeeds; a failed step leaves configuration_ null.
  close_pipes([](const Pipe&) { return true; });
  configuration_ = nullptr;
  const Serial serial = pend(irp, urb, {});
  control_steps(serial, std::move(steps), URB_FUNCTION_SELECT_CONFIGURATION,
                [this, serial, urb, selections = std::move(selections), copy = std::move(copy)]() mutable {
                  for (const Selection& s : selections) open_interface(s);
                  copy->handle = handles_.next();
                  // Every configuration copy is kept, and configuration_ points at the newest.
                  configurations_.push_back(std::move(copy));
                  configuration_ = configurations_.back().get();
                  urb->UrbSelectConfiguration.ConfigurationHandle = configuration_->handle;
                  finish(serial, USBD_STATUS_SUCCESS);
                });
  return STATUS_PENDING;
}

NTSTATUS Pdo::select_interface(PIRP irp, PURB urb) {
  auto& request = urb->UrbSelectInterface;
  if (configuration_ == nullptr || request.ConfigurationHandle != configuration_->handle) {
    return fail_now(irp, urb, USBD_STATUS_INVALID_PARAMETER);
  }
  const auto* config = reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(configuration_->descriptor.data());
  PUSBD_INTERFACE_INFORMATION record = &request.Interface;
  auto selection = parse_selection(config, record);
  // The record's Length must also fit inside the request.
  if (!selection || offsetof(_URB_SELECT_INTERFACE, Interface) + record->Length > urb->UrbHeader.Length) {
    return fail_now(irp, urb, USBD_STATUS_INVALID_PARAMETER);
  }
  const UCHAR number = selection->descriptor.bInterfaceNumber;
  // Only pipes of the interface being changed are closed.
  close_pipes([number](const Pipe& p) { return p.interface_number == number; });
  const Serial serial = pend(irp, urb, {});
  control_steps(serial, {{0x01, USB_REQUEST_SET_INTERFACE, selection->descriptor.bAlternateSetting, number, 0}},
                URB_FUNCTION_SELECT_INTERFACE, [this, serial, selection = std::move(*selection)] {
                  open_interface(selection);
                  finish(serial, USBD_STATUS_SUCCESS);
                });
  return STATUS_PENDING;
}

NTSTATUS Pdo::bulk_or_interrupt(PIRP irp, PURB urb) {
  auto& request = urb->UrbBulkOrInterruptTransfer;
  const Pipe* target = pipe(request.PipeHandle);
  if (target == nullptr) return fail_now(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE);
  if (target->type != UsbdPipeTypeBulk && target->type != UsbdPipeTypeInterrupt) {
    return fail_now(irp, urb, USBD_STATUS_INVALID_PARAMETER);
  }
  const auto buffer = transfer_buffer(request.TransferBuffer, request.TransferBufferMDL, request.TransferBufferLength);
  if (!buffer) return fail_now(irp, urb, USBD_STATUS_INVALID_PARAMETER);
  const Serial serial = pend(irp, urb, *buffer);
  // step_done writes the actual byte count into the URB through this pointer.
  pending(serial)->transferred = &request.TransferBufferLength;
  TransferRequest t;
  t.endpoint = target->endpoint;  // the pipe decides the direction, whatever the flags say
  t.buffer = *buffer;
  t.urb_function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
  transfer(serial, std::move(t));
  return STATUS_PENDING;
}

NTSTATUS Pdo::control_transfer(PIRP irp, PURB urb) {
  auto& request = urb->UrbControlTransfer;
  // A null handle means the default control pipe; a handle that is given must name an open pipe of
  // control type.
  if (request.PipeHandle != nullptr) {
    const Pipe* target = pipe(request.PipeHandle);
    if (target == nullptr) return fail_now(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE);
    if (target->type != UsbdPipeTypeControl) return fail_now(irp, urb, USBD_STATUS_INVALID_PARAMETER);
  }
  const auto buffer = transfer_buffer(request.TransferBuffer, request.TransferBufferMDL, request.TransferBufferLength);
  if (!buffer) return fail_now(irp, urb, USBD_STATUS_INVALID_PARAMETER);
  USB_SETUP_PACKET setup;
  // The 8 setup bytes are copied out of the URB before it is pended.
  std::memcpy(&setup, request.SetupPacket, sizeof setup);
  const Serial serial = pend(irp, urb, *buffer);
  control(serial, setup, *buffer, URB_FUNCTION_CONTROL_TRANSFER, &request.TransferBufferLength);
  return STATUS_PENDING;
}

NTSTATUS Pdo::pipe_request(PIRP irp, PURB urb) {
  const USHORT function = urb->UrbHeader.Function;
  const Pipe* target = pipe(urb->UrbPipeRequest.PipeHandle);
  if (target == nullptr) return fail_now(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE);
  const Serial serial = pend(irp, urb, {});
  if (function == URB_FUNCTION_ABORT_PIPE) {
    // The aborted transfers complete first, then the abort itself.
    controller_.abort_endpoint(address_, target->endpoint);
    // at_next_frame runs after the completions due at that frame, so the aborted transfers' IRPs
    // complete before the abort's own IRP.
    controller_.at_next_frame(guarded([this, serial] { finish(serial, USBD_STATUS_SUCCESS); }));
  } else {
    // CLEAR_FEATURE with feature selector 0 (ENDPOINT_HALT) and recipient endpoint (0x02); no
    // data, so no byte count is reported.
    control(serial, {0x02, USB_REQUEST_CLEAR_FEATURE, 0, target->endpoint, 0}, {}, function, nullptr);
  }
  return STATUS_PENDING;
}

NTSTATUS Pdo::descriptor_request(PIRP irp, PURB urb) {
  auto& request = urb->UrbControlDescriptorRequest;
  const auto buffer = transfer_buffer(request.TransferBuffer, request.TransferBufferMDL, request.TransferBufferLength);
  if (!buffer) return fail_now(irp, urb, USBD_STATUS_INVALID_PARAMETER);
  // wValue carries the descriptor type in its high byte and the index in its low byte: type 2,
  // index 0 gives 0x0200. wLength is capped at 0xFFFF.
  const USB_SETUP_PACKET setup{0x80, USB_REQUEST_GET_DESCRIPTOR,
                               static_cast<USHORT>(request.DescriptorType << 8 | request.Index), request.LanguageId,
                               static_cast<USHORT>(std::min<ULONG>(request.TransferBufferLength, 0xFFFF))};
  const Serial serial = pend(irp, urb, *buffer);
  control(serial, setup, *buffer, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, &request.TransferBufferLength);
  return STATUS_PENDING;
}

NTSTATUS Pdo::vendor_or_class(PIRP irp, PURB urb) {
  const USHORT function = urb->UrbHeader.Function;
  auto& request = urb->UrbControlVendorClassRequest;
  const auto buffer = transfer_buffer(request.TransferBuffer, request.TransferBufferMDL, request.TransferBufferLength);
  if (!buffer) return fail_now(irp, urb, USBD_STATUS_INVALID_PARAMETER);
  // The recipient is the function's distance from its DEVICE variant: 0, 1 or 2 for device,
  // interface and endpoint, which are also bmRequestType's recipient codes.
  const bool vendor = function >= URB_FUNCTION_VENDOR_DEVICE && function <= URB_FUNCTION_VENDOR_ENDPOINT;
  const int recipient = function - (vendor ? URB_FUNCTION_VENDOR_DEVICE : URB_FUNCTION_CLASS_DEVICE);
  const bool in = (request.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
  // The caller's reserved bits go into the request type as given: a printer's SOFT_RESET is a
  // class request to the "other" recipient (0x23), which no URB function names.
  const USB_SETUP_PACKET setup{static_cast<UCHAR>((in ? 0x80 : 0x00) | (vendor ? 0x40 : 0x20) | recipient |
                                                  request.RequestTypeReservedBits),
                               request.Request, request.Value, request.Index,
                               static_cast<USHORT>(std::min<ULONG>(request.TransferBufferLength, 0xFFFF))};
  const Serial serial = pend(irp, urb, *buffer);
  control(serial, setup, *buffer, function, &request.TransferBufferLength);
  return STATUS_PENDING;
}

}  // namespace usb::detail
