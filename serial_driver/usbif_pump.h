// What the three pumps share: which device a port's pumps may still use, their requests, the
// submission of one transfer, and the modem-control byte they send from dispatch level.
#pragma once

#include "serial_driver/vxdif.h"

namespace krlusb {

// The device the port's pumps work on, or null when they must leave it alone: the port has no
// device, the port is closed, the device is leaving the list of USB serial devices, or it has no
// interface to send on.
PDEVICE_OBJECT NC_PumpDevice(POURPORTDATA pOpd);

// True while a driver below holds the request (it was submitted and has not completed).  A pump
// request that no one holds was never submitted, or has come back.
inline bool NC_RequestHeld(PIRP pIrp) { return pIrp->CurrentLocation <= pIrp->StackCount; }

// A status with one of the two top bits set: a warning or an error.
inline bool NC_FailureStatus(NTSTATUS Status) { return (static_cast<ULONG>(Status) & 0xC0000000) != 0; }

// A fresh request with `StackSize` locations, or null when the pool is exhausted.
PIRP NC_AllocatePumpIrp(CCHAR StackSize);

// A request that came back and is not sent again: freed, forgotten by its pipe, and whoever waits
// for its cancellation is told.
void NC_ReleasePumpRequest(_IRPINFO* pIrpInfo, PIRP pIrp);
// For a request that came back and, unless sent again, stays with its pump: a cancellation asked
// for while its transfer was already done and waiting to be completed ends here, not in a time-out.
void NC_PumpRequestBack(_IRPINFO* pIrpInfo);

// Sends the pipe's request down with its transfer block filled for one bulk or interrupt transfer
// of `Length` bytes at `Buffer`; `Routine` gets it back with the port object.  The status the
// lower driver answered.  The completion may already have run when this returns.
NTSTATUS NC_SubmitPumpTransfer(POURPORTDATA pOpd, PDEVICE_OBJECT pDeviceObject, _IRPINFO* pIrpInfo, ULONG Pipe,
                               PVOID Buffer, ULONG Length, ULONG TransferFlags, PIO_COMPLETION_ROUTINE Routine);

// The part of a transmit ring that a transfer is sending straight out of it.  Its bytes left the
// count when the pump handed them to the USB stack, yet the adapter reads them only when it takes
// the packet, which at a slow line may be long after.  Length 0 when no transfer sends from the
// ring.  Call with interrupts off, so that the transfer cannot complete meanwhile.
struct RingSpan {
  ULONG offset = 0;
  ULONG length = 0;
};
RingSpan NC_ChunkInFlight(POURPORTDATA pOpd, const UCHAR* ring, ULONG size);

// Sends the port's MCR to the adapter from dispatch level: the request goes to the worker thread,
// which reads the byte and the length word when it runs, so both live on beyond the caller.
void NC_SendModemControlLater(POURPORTDATA pOpd);

}  // namespace krlusb
