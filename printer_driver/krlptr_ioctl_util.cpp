/*
 * Helpers that complete an I/O-control request with a length or with bytes, or read one input
 * byte.
 */
#include "printer_driver/krlptr_ioctl_util.h"

namespace krlptr {

NTSTATUS TNQUSB_AnswerLength(PIRP Irp, ULONG Needed) {
  if (TNQUSB_OutputLength(Irp) < sizeof(ULONG)) return TNQUSB_Finish(Irp, TNQUSB_STATUS_BAD_BUFFER_LENGTH, 0);
  RtlCopyMemory(TNQUSB_Buffer(Irp), &Needed, sizeof(ULONG));
  return TNQUSB_Finish(Irp, STATUS_SUCCESS, sizeof(ULONG));
}

NTSTATUS TNQUSB_AnswerBytes(PIRP Irp, const void* Bytes, ULONG Length) {
  // A zero length skips the copy, so the buffer is then not touched.
  if (Length != 0) RtlCopyMemory(TNQUSB_Buffer(Irp), Bytes, Length);
  return TNQUSB_Finish(Irp, STATUS_SUCCESS, Length);
}

BOOLEAN TNQUSB_InputByte(PIRP Irp, ULONG Index, UCHAR* Value) {
  // Example: one input byte allows Index 0 only.
  if (TNQUSB_InputLength(Irp) <= Index || TNQUSB_Buffer(Irp) == nullptr) return FALSE;
  *Value = TNQUSB_Buffer(Irp)[Index];
  return TRUE;
}

}  // namespace krlptr
