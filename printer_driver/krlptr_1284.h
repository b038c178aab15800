// IEEE 1284 modes, ECP negotiation and the bridge's registers.
#pragma once

#include "printer_driver/krlptr.h"

namespace krlptr {

// The I/O-control operations.
NTSTATUS TNQUSB_1284SetMode(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_1284Terminate(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_1284ECPFwdToRev(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_1284ECPRevToFwd(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_1284ECPSetChannel(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_IssueCmd(PDEVICE_OBJECT DeviceObject, PIRP Irp);

// Register routines.  The 0-or-minus-one routines report a failed request, memory shortage, a
// short read-out or an argument they do not know as -1.
NTSTATUS GetStatusReg(PDEVICE_OBJECT DeviceObject, PIRP Irp, UCHAR* Status);
LONG ECP_WriteECRMode(PDEVICE_OBJECT DeviceObject, ULONG Mode);
LONG ECP_SetExtensibility(UCHAR Value);
LONG USS720_IssueCmd(PDEVICE_OBJECT DeviceObject, ULONG Command);
LONG USS720_SetControlReg(PDEVICE_OBJECT DeviceObject, ULONG Selector, UCHAR Value);
USHORT ECP_BuildWriteValue(ULONG Selector, UCHAR Value);

// Host events (lines the driver sets) and peripheral events (status lines it waits for).
NTSTATUS ECP_AssertEvent(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG Event);
NTSTATUS ECP_PollForEvent(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG Event, UCHAR* Status);
// Polls until the event is seen: at most 8 status reads, each failed one followed by 5 ms.
NTSTATUS ECP_WaitForEvent(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG Event);
void ECP_Wait5ms();

}  // namespace krlptr
