// Requests that use a printer device from other threads, and their withdrawal at stop and removal.
// One processor and no preemption between these short updates: no lock is needed.
#include "printer_driver/krlptr.h"

namespace krlptr {

NTSTATUS TNQUSB_RefusalStatus(PTNQUSB_DEVICE_EXTENSION Extension) {
  return Extension->DeviceState == TNQUSB_STOPPED ? TNQUSB_STATUS_DEVICE_STOPPED : TNQUSB_STATUS_DEVICE_REMOVED;
}

NTSTATUS TNQUSB_IoEnter(PTNQUSB_DEVICE_EXTENSION Extension) {
  if (Extension->Withdrawing) return TNQUSB_RefusalStatus(Extension);
  if (Extension->IoCount++ == 0) KeClearEvent(&Extension->IoIdleEvent);
  return STATUS_SUCCESS;
}

void TNQUSB_IoLeave(PTNQUSB_DEVICE_EXTENSION Extension) {
  if (--Extension->IoCount == 0) KeSetEvent(&Extension->IoIdleEvent, IO_NO_INCREMENT, FALSE);
}

void TNQUSB_WithdrawIo(PTNQUSB_DEVICE_EXTENSION Extension) {
  Extension->Withdrawing = 1;
  if (Extension->IoCount == 0) return;
  // At dispatch level no completion can slip in between finding a request and cancelling it.
  KIRQL oldIrql;
  KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
  // A cancelled transfer may complete, and leave the list, inside IoCancelIrp: start over each time.
  for (;;) {
    TNQUSB_TRANSFER* transfer = Extension->Transfers;
    while (transfer != nullptr && transfer->Irp->Cancel) transfer = transfer->Next;
    if (transfer == nullptr) break;
    IoCancelIrp(transfer->Irp);
  }
  for (TNQUSB_USBD_CALL* call = Extension->UsbdCalls; call != nullptr; call = call->Next) {
    if (call->Irp != nullptr) IoCancelIrp(call->Irp);
  }
  KeLowerIrql(oldIrql);
  KeWaitForSingleObject(&Extension->IoIdleEvent, Executive, KernelMode, FALSE, nullptr);
}

void TNQUSB_LinkTransfer(PTNQUSB_DEVICE_EXTENSION Extension, TNQUSB_TRANSFER* Transfer) {
  Transfer->Next = Extension->Transfers;
  Extension->Transfers = Transfer;
}

void TNQUSB_UnlinkTransfer(PTNQUSB_DEVICE_EXTENSION Extension, TNQUSB_TRANSFER* Transfer) {
  for (TNQUSB_TRANSFER** link = &Extension->Transfers; *link != nullptr; link = &(*link)->Next) {
    if (*link == Transfer) {
      *link = Transfer->Next;
      return;
    }
  }
}

}  // namespace krlptr
