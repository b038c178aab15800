// Resetting a halted pipe and starting its pump again.  A halted endpoint fails every transfer at
// once until the host clears the halt; without the reset the port would take writes and deliver
// nothing until the adapter is unplugged.
#include "serial_driver/krlusb_log.h"
#include "serial_driver/usbif_pump.h"

namespace krlusb {
namespace {

struct _PIPE_RESET_WORK_ITEM {
  WORK_QUEUE_ITEM WorkItem;
  POURPORTDATA pOpd;
  ULONG Pipe;
};

NTSTATUS NC_ResetPipe(PDEVICE_OBJECT pDeviceObject, ULONG Pipe) {
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_PIPE_REQUEST), KRLUSB_POOL_TAG));
  if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(urb, sizeof(_URB_PIPE_REQUEST));
  urb->UrbHeader.Function = URB_FUNCTION_RESET_PIPE;
  urb->UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
  urb->UrbPipeRequest.PipeHandle = NC_Extension(pDeviceObject)->Interface->Pipes[Pipe].PipeHandle;
  const NTSTATUS ntStatus = NC_CallUSBD(pDeviceObject, urb);
  ExFreePool(urb);
  return ntStatus;
}

// At dispatch level, as the pumps run.  A pump that Setup or Purge started meanwhile has its
// request again and is left alone.
void NC_RestartPump(POURPORTDATA pOpd, PDEVICE_OBJECT pDeviceObject, ULONG Pipe) {
  PDEVICE_EXTENSION deviceExtension = NC_Extension(pDeviceObject);
  switch (Pipe) {
    case NC_PIPE_TRANSMIT:
      if (deviceExtension->OutIrpInfo.pIrp == nullptr && pOpd->OutPipeStop == 0) pOpd->OutPipeStop = 1;
      NC_StartIdleTxPump(pOpd, TRUE);
      break;
    case NC_PIPE_RECEIVE:
      if (HaveRead && deviceExtension->InIrpInfo.pIrp == nullptr) NC_InFifo_Complete(nullptr, nullptr, pOpd);
      break;
    default:
      if (HaveInt && deviceExtension->IntIrpInfo.pIrp == nullptr) NC_Interrupt_Complete(nullptr, nullptr, pOpd);
      break;
  }
}

void NC_ResetPipeWorkItem(PVOID Context) {
  auto* item = static_cast<_PIPE_RESET_WORK_ITEM*>(Context);
  POURPORTDATA pOpd = item->pOpd;
  const ULONG pipe = item->Pipe;
  ExFreePool(item);
  // The port may have closed, or its device gone, since the transfer failed.
  PDEVICE_OBJECT pDeviceObject = NC_PumpDevice(pOpd);
  if (pDeviceObject != nullptr) {
    const NTSTATUS ntStatus = NC_ResetPipe(pDeviceObject, pipe);
    KrlPrint("Reset pipe %d: status %x\n", pipe, ntStatus);
    KIRQL oldIrql;
    KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
    if (NT_SUCCESS(ntStatus) && NC_PumpDevice(pOpd) == pDeviceObject) NC_RestartPump(pOpd, pDeviceObject, pipe);
    KeLowerIrql(oldIrql);
  }
  NC_CommandDone();
}

}  // namespace

void NC_ResetPipeLater(POURPORTDATA pOpd, ULONG Pipe) {
  auto* item = static_cast<_PIPE_RESET_WORK_ITEM*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(_PIPE_RESET_WORK_ITEM), KRLUSB_POOL_TAG));
  if (item == nullptr) {
    KrlPrint("No memory to reset pipe %d: it stays halted\n", Pipe);
    return;
  }
  item->pOpd = pOpd;
  item->Pipe = Pipe;
  ExInitializeWorkItem(&item->WorkItem, NC_ResetPipeWorkItem, item);
  NC_QueueCommand(&item->WorkItem);
}

}  // namespace krlusb
