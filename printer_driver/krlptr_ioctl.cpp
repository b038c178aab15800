// The device I/O-control entry: the code table and the dispatcher.
#include "printer_driver/krlptr.h"
#include "printer_driver/krlptr_1284.h"

namespace krlptr {
namespace {

// One row per I/O-control code, naming its handler and where it may be served.
struct TNQUSB_IOCTL_ENTRY {
  ULONG Code;
  TNQUSB_HANDLER Handler;
  BOOLEAN ControlDevice;  // served by the control device
  BOOLEAN WhileStopped;   // served by a stopped or removed device
};

// Every code is buffered, so a request's input and output share one system buffer. A handler must
// take what it needs from the input before it writes its answer.
constexpr ULONG Code(ULONG Function) { return CTL_CODE(FILE_DEVICE_UNKNOWN, Function, METHOD_BUFFERED, FILE_ANY_ACCESS); }

// Some functions share a handler (0x001 and 0x601 both read the device ID). Only the cancel and
// abort entries are served while stopped, and only 0x004, 0x501 and 0x503 are flagged for the
// control device.
const TNQUSB_IOCTL_ENTRY TNQUSB_IoctlTable[] = {
    {Code(0x000), TNQUSB_SetCurrentInterface, FALSE, FALSE},
    {Code(0x001), TNQUSB_GetDeviceID, FALSE, FALSE},
    {Code(0x002), TNQUSB_GetDeviceDescriptor, FALSE, FALSE},
    {Code(0x003), TNQUSB_GetConfigurationDescriptor, FALSE, FALSE},
    {Code(0x004), TNQUSB_GetDeviceInstances, TRUE, FALSE},
    {Code(0x005), TNQUSB_GetPortStatus, FALSE, FALSE},
    {Code(0x006), TNQUSB_Read1284Register, FALSE, FALSE},
    {Code(0x008), TNQUSB_SoftReset, FALSE, FALSE},
    {Code(0x009), TNQUSB_Write1284Register, FALSE, FALSE},
    {Code(0x00A), TNQUSB_GetInterfaceInformation, FALSE, FALSE},
    {Code(0x00B), TNQUSB_ReadInterruptPipe, FALSE, FALSE},
    {Code(0x00C), TNQUSB_ResetPipe, FALSE, FALSE},
    {Code(0x00D), TNQUSB_1284SetMode, FALSE, FALSE},
    {Code(0x00E), TNQUSB_1284Terminate, FALSE, FALSE},
    {Code(0x00F), TNQUSB_1284ECPFwdToRev, FALSE, FALSE},
    {Code(0x010), TNQUSB_1284ECPRevToFwd, FALSE, FALSE},
    {Code(0x013), TNQUSB_1284ECPSetChannel, FALSE, FALSE},
    {Code(0x014), TNQUSB_IssueCmd, FALSE, FALSE},
    {Code(0x015), TNQUSB_CancelPipeRequest, FALSE, TRUE},
    {Code(0x016), TNQUSB_AbortPipe, FALSE, TRUE},
    {Code(0x017), TNQUSB_GetCurrentInterface, FALSE, FALSE},
    {Code(0x018), TNQUSB_GetInternalDeviceID, FALSE, FALSE},
    {Code(0x501), TNQUSB_GetAdvDeviceInstances, TRUE, FALSE},
    {Code(0x503), TNQUSB_GetVersion, TRUE, FALSE},
    {Code(0x504), TNQUSB_GetDeviceDescriptor, FALSE, FALSE},
    {Code(0x505), TNQUSB_GetDeviceType, FALSE, FALSE},
    {Code(0x506), TNQUSB_GetConfigurationDescriptor, FALSE, FALSE},
    {Code(0x507), TNQUSB_GetInterfaceInformation, FALSE, FALSE},
    {Code(0x508), TNQUSB_GetStringDescriptor, FALSE, FALSE},
    {Code(0x509), TNQUSB_GetInternalDeviceDescriptor, FALSE, FALSE},
    {Code(0x50A), TNQUSB_GetInternalConfigurationDescriptor, FALSE, FALSE},
    {Code(0x50B), TNQUSB_GetInternalDeviceID, FALSE, FALSE},
    {Code(0x50C), TNQUSB_SetCurrentInterface, FALSE, FALSE},
    {Code(0x50D), TNQUSB_GetCurrentInterface, FALSE, FALSE},
    {Code(0x50E), TNQUSB_ResetPipe, FALSE, FALSE},
    {Code(0x50F), TNQUSB_CancelPipeRequest, FALSE, TRUE},
    {Code(0x510), TNQUSB_AbortPipe, FALSE, TRUE},
    {Code(0x601), TNQUSB_GetDeviceID, FALSE, FALSE},
    {Code(0x602), TNQUSB_GetPortStatus, FALSE, FALSE},
    {Code(0x603), TNQUSB_SoftReset, FALSE, FALSE},
    {Code(0x701), TNQUSB_Get1284Register, FALSE, FALSE},
    {Code(0x702), TNQUSB_Set1284Register, FALSE, FALSE},
    {Code(0x703), TNQUSB_GetSeqStatus, FALSE, FALSE},
    {Code(0x704), TNQUSB_SeqLoad, FALSE, FALSE},
    {Code(0x705), TNQUSB_SeqAbort, FALSE, FALSE},
    {Code(0x706), TNQUSB_LoadEEPROM, FALSE, FALSE},
};
// Keeps the table's size fixed at 46, so adding or removing a row means changing this count too.
static_assert(sizeof(TNQUSB_IoctlTable) / sizeof(TNQUSB_IoctlTable[0]) == 46);

// A linear scan where the first match wins, so a repeated code would hide its later row. An
// unknown code gives null.
const TNQUSB_IOCTL_ENTRY* TNQUSB_FindIoctl(ULONG IoControlCode) {
  for (const TNQUSB_IOCTL_ENTRY& entry : TNQUSB_IoctlTable) {
    if (entry.Code == IoControlCode) return &entry;
  }
  return nullptr;
}

// Only the status is set here, and Information keeps the zero the dispatcher gave it.
NTSTATUS TNQUSB_CompleteIoctl(PIRP Irp, NTSTATUS Status) {
  Irp->IoStatus.Status = Status;
  IofCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}

}  // namespace

NTSTATUS TNQUSB_DeviceIoControl(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  // Defaults for every path: a refusal goes back with no bytes.
  Irp->IoStatus.Status = STATUS_SUCCESS;
  Irp->IoStatus.Information = 0;
  const TNQUSB_IOCTL_ENTRY* entry =
      TNQUSB_FindIoctl(IoGetCurrentIrpStackLocation(Irp)->Parameters.DeviceIoControl.IoControlCode);
  const ULONG state = deviceExtension->DeviceState;
  // A stopped or removed device refuses unknown codes and ordinary rows with the matching stopped
  // or removed status. This check comes before the control-device check.
  if ((state == TNQUSB_STOPPED || state == TNQUSB_REMOVED) && (entry == nullptr || !entry->WhileStopped)) {
    return TNQUSB_CompleteIoctl(Irp, TNQUSB_RefusalStatus(deviceExtension));
  }
  // The control device serves only its flagged rows. A printer device serves every known row,
  // including those flagged for the control device.
  if (entry == nullptr || (state == TNQUSB_CONTROL_DEVICE && !entry->ControlDevice)) {
    return TNQUSB_CompleteIoctl(Irp, STATUS_INVALID_PARAMETER);
  }
  // Cancel and abort must reach a device that is being withdrawn; they do not keep it busy.
  const bool counted = NT_SUCCESS(TNQUSB_IoEnter(deviceExtension));
  // TNQUSB_IoEnter fails only while the device is being withdrawn. Then ordinary rows are refused,
  // and cancel and abort run uncounted.
  if (!counted && !entry->WhileStopped) return TNQUSB_CompleteIoctl(Irp, TNQUSB_RefusalStatus(deviceExtension));
  // A handler that returns STATUS_PENDING keeps the request, as the interrupt read does, and that
  // request is completed later by its transfer's completion. Every other result is completed right
  // here.
  const NTSTATUS ntStatus = entry->Handler(DeviceObject, Irp);
  if (ntStatus != STATUS_PENDING) IofCompleteRequest(Irp, IO_NO_INCREMENT);
  // The dispatcher's count is dropped even for a pending read, because that read took a count of
  // its own for its transfer.
  if (counted) TNQUSB_IoLeave(deviceExtension);
  return ntStatus;
}

}  // namespace krlptr
