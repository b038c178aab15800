// A function driver's wait-wake request to the device's PDO.  Remote wake-up is the
// configuration's to offer (bmAttributes bit 5); the bus never signals a wake, so a held request
// ends only by cancellation or the device's removal.
#include "platform/usb/pdo.h"

namespace usb::detail {
namespace {

constexpr UCHAR kRemoteWakeup = 0x20;
constexpr NTSTATUS kDeviceBusy = static_cast<NTSTATUS>(0x80000011);
constexpr std::size_t kAttributesOffset = 7;  // bmAttributes in the configuration descriptor

NTSTATUS end_request(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  PoStartNextPowerIrp(irp);
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

void wait_wake_cancelled(PDEVICE_OBJECT object, PIRP irp) {
  const KIRQL irql = irp->CancelIrql;
  Pdo* pdo = object == nullptr ? nullptr : static_cast<PdoExtension*>(object->DeviceExtension)->pdo;
  IoReleaseCancelSpinLock(irql);
  if (pdo != nullptr) pdo->cancel_wait_wake(irp);
}

}  // namespace

NTSTATUS Pdo::wait_wake(PIRP irp) {
  const bool offers_wakeup = configuration_ != nullptr && configuration_->descriptor.size() > kAttributesOffset &&
                             (configuration_->descriptor[kAttributesOffset] & kRemoteWakeup) != 0;
  if (!offers_wakeup) return end_request(irp, STATUS_NOT_SUPPORTED);
  if (wait_wake_ != nullptr) return end_request(irp, kDeviceBusy);
  IoMarkIrpPending(irp);
  wait_wake_ = irp;
  IoSetCancelRoutine(irp, &wait_wake_cancelled);
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
    wait_wake_ = nullptr;
    end_request(irp, STATUS_CANCELLED);
  }
  return STATUS_PENDING;
}

void Pdo::cancel_wait_wake(PIRP irp) {
  if (wait_wake_ != irp) return;
  wait_wake_ = nullptr;
  end_request(irp, STATUS_CANCELLED);
}

}  // namespace usb::detail
