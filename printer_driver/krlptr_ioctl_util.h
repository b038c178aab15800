// Small pieces the I/O-control handlers share.
#pragma once

#include "printer_driver/krlptr.h"

namespace krlptr {

// The first style of size query: the needed length as unsigned 32-bit in the first four output
// bytes.  An output too small to hold it is refused rather than overrun.
NTSTATUS TNQUSB_AnswerLength(PIRP Irp, ULONG Needed);

// Copies at most `Length` bytes to the caller and completes the handler with them.
NTSTATUS TNQUSB_AnswerBytes(PIRP Irp, const void* Bytes, ULONG Length);

// Input byte `Index` of the system buffer; false when the caller did not send that many bytes.
BOOLEAN TNQUSB_InputByte(PIRP Irp, ULONG Index, UCHAR* Value);

inline ULONG TNQUSB_Min(ULONG a, ULONG b) { return a < b ? a : b; }

}  // namespace krlptr
