// The IEEE 1284 operations of the I/O-control interface: port mode and ECP negotiation,
// termination, turning the ECP channel around, the channel address and bridge commands.
#include "printer_driver/krlptr_1284.h"
#include "printer_driver/krlptr_ioctl_util.h"

namespace krlptr {
namespace {

constexpr ULONG kCommandClearBit0 = 1;
constexpr ULONG kCommandClearBit1 = 3;

// Every operation needs alternate setting 2 before it sends anything.
bool ECP_OnAlternateSettingTwo(PDEVICE_OBJECT DeviceObject) {
  UCHAR current = 0;
  return TNQUSB_CurrentAlternateSetting(TNQUSB_Extension(DeviceObject), &current) && current == 2;
}

NTSTATUS ECP_Refusal(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG InputNeeded) {
  if (TNQUSB_InputLength(Irp) < InputNeeded) return STATUS_INVALID_PARAMETER;
  if (!ECP_OnAlternateSettingTwo(DeviceObject)) return TNQUSB_STATUS_NO_INTERFACE;
  return STATUS_SUCCESS;
}

// One step of a sequence: a host event, a poll, or a register routine's 0 or -1.
bool ECP_Assert(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG Event) {
  return NT_SUCCESS(ECP_AssertEvent(DeviceObject, Irp, Event));
}
bool ECP_Poll(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG Event) {
  return NT_SUCCESS(ECP_WaitForEvent(DeviceObject, Irp, Event));
}

// Events 0 to 6 of the standard, then the ECP setup (events 30 and 31).
bool ECP_NegotiateEcp(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  if (USS720_IssueCmd(DeviceObject, kCommandClearBit1) != 0) return false;
  if (!ECP_Assert(DeviceObject, Irp, 0)) return false;
  ECP_SetExtensibility(0x10);
  if (!ECP_Assert(DeviceObject, Irp, 1)) return false;
  ECP_Wait5ms();
  if (!ECP_Assert(DeviceObject, Irp, 2) || !ECP_Poll(DeviceObject, Irp, 3)) return false;
  if (!ECP_Assert(DeviceObject, Irp, 4) || !ECP_Assert(DeviceObject, Irp, 5)) return false;
  if (!ECP_Poll(DeviceObject, Irp, 9) || !ECP_Assert(DeviceObject, Irp, 23)) return false;
  // The printer's event 31 is awaited, but the setup goes on whether or not it came.
  ECP_WaitForEvent(DeviceObject, Irp, 24);
  if (ECP_WriteECRMode(DeviceObject, 3) != 0) return false;
  ECP_Wait5ms();
  if (!ECP_Assert(DeviceObject, Irp, 25)) return false;
  ECP_Wait5ms();
  return true;
}

NTSTATUS ECP_Outcome(PIRP Irp, bool Succeeded) {
  return TNQUSB_Finish(Irp, Succeeded ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR, 0);
}

// Events 22 to 28 of the standard, back to compatibility FIFO mode.
bool ECP_Terminate(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  return USS720_IssueCmd(DeviceObject, kCommandClearBit0) == 0 && ECP_Assert(DeviceObject, Irp, 15) &&
         ECP_Poll(DeviceObject, Irp, 17) && ECP_Assert(DeviceObject, Irp, 19) && ECP_Poll(DeviceObject, Irp, 21) &&
         ECP_Assert(DeviceObject, Irp, 22) && ECP_WriteECRMode(DeviceObject, 2) == 0;
}

// Events 38 to 40: the data lines turn, the printer acknowledges the reverse request.
bool ECP_ForwardToReverse(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  return ECP_Assert(DeviceObject, Irp, 32) && ECP_Assert(DeviceObject, Irp, 33) && ECP_Poll(DeviceObject, Irp, 34);
}

// Events 47 to 49, then the data lines forward again.
bool ECP_ReverseToForward(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  return ECP_Assert(DeviceObject, Irp, 39) && ECP_Poll(DeviceObject, Irp, 42) && ECP_Assert(DeviceObject, Irp, 26);
}

NTSTATUS ECP_RunSequence(PDEVICE_OBJECT DeviceObject, PIRP Irp, bool (*Sequence)(PDEVICE_OBJECT, PIRP)) {
  const NTSTATUS refusal = ECP_Refusal(DeviceObject, Irp, 0);
  if (!NT_SUCCESS(refusal)) return TNQUSB_Finish(Irp, refusal, 0);
  return ECP_Outcome(Irp, Sequence(DeviceObject, Irp));
}

}  // namespace

NTSTATUS TNQUSB_1284SetMode(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  const NTSTATUS refusal = ECP_Refusal(DeviceObject, Irp, 1);
  if (!NT_SUCCESS(refusal)) return TNQUSB_Finish(Irp, refusal, 0);
  const ULONG mode = TNQUSB_Buffer(Irp)[0];
  if (USS720_IssueCmd(DeviceObject, kCommandClearBit0) != 0) return ECP_Outcome(Irp, false);
  if (mode <= 2) return ECP_Outcome(Irp, ECP_WriteECRMode(DeviceObject, mode) == 0);
  // Mode 4 would be ECP with run-length encoding, which the bridge has no command for.
  if (mode != 3) return TNQUSB_Finish(Irp, TNQUSB_STATUS_MODE_NOT_SUPPORTED, 0);
  return ECP_Outcome(Irp, ECP_NegotiateEcp(DeviceObject, Irp));
}

NTSTATUS TNQUSB_1284Terminate(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  return ECP_RunSequence(DeviceObject, Irp, ECP_Terminate);
}

NTSTATUS TNQUSB_1284ECPFwdToRev(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  return ECP_RunSequence(DeviceObject, Irp, ECP_ForwardToReverse);
}

NTSTATUS TNQUSB_1284ECPRevToFwd(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  return ECP_RunSequence(DeviceObject, Irp, ECP_ReverseToForward);
}

NTSTATUS TNQUSB_1284ECPSetChannel(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  const NTSTATUS refusal = ECP_Refusal(DeviceObject, Irp, 1);
  if (!NT_SUCCESS(refusal)) return TNQUSB_Finish(Irp, refusal, 0);
  const auto channel = static_cast<UCHAR>(TNQUSB_Buffer(Irp)[0] | 0x80);
  return ECP_Outcome(Irp, USS720_SetControlReg(DeviceObject, 5, channel) == 0);
}

NTSTATUS TNQUSB_IssueCmd(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  const NTSTATUS refusal = ECP_Refusal(DeviceObject, Irp, 1);
  if (!NT_SUCCESS(refusal)) return TNQUSB_Finish(Irp, refusal, 0);
  const ULONG command = TNQUSB_Buffer(Irp)[0];
  if (command != kCommandClearBit0 && command != kCommandClearBit1) {
    return TNQUSB_Finish(Irp, STATUS_INVALID_PARAMETER, 0);
  }
  return ECP_Outcome(Irp, USS720_IssueCmd(DeviceObject, command) == 0);
}

}  // namespace krlptr
