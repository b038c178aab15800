// The port's two queues: Setup gives them their buffers and starts the pumps, Write fills the
// transmit ring, Read empties the receive ring, and the queue status reports both counts.  The
// pumps share the counts and indices at dispatch level, so every update of a count, and of what
// must move with it, happens with interrupts off; the bytes themselves are copied before, into
// space the pumps do not touch.
#include <algorithm>
#include <cstring>

#include "platform/vmm/vmm.h"
#include "serial_driver/krlusb_log.h"
#include "serial_driver/usbif_pump.h"
#include "serial_driver/vxdif.h"

namespace krlusb {
namespace {

inline constexpr ULONG NC_INT_DATA_SIZE = 5;
inline constexpr ULONG NC_XONOFF_SIZE = 2;
inline constexpr CHAR NC_XON_CHAR = 0x11;
inline constexpr CHAR NC_XOFF_CHAR = 0x13;
// At plain rates below this the internal ring takes one byte per call.
inline constexpr ULONG NC_ONE_BYTE_BAUD = 2400;
// QueueStatus bit that Read clears.
inline constexpr UCHAR QS_READ_PENDING = 0x01;
// _COMSTAT.BitMask bits.
inline constexpr ULONG CS_XOFF_RECEIVED_HOLD = 0x08;
inline constexpr ULONG CS_XOFF_SENT_HOLD = 0x10;
inline constexpr ULONG CS_EOF = 0x20;
inline constexpr ULONG CS_TX_IMMEDIATE = 0x40;

// A queue's buffer as Setup manages it: its address and size in the port-data block and the
// ownership bit of m_MiscFlags that says the driver made it.
struct QueueBuffer {
  PUCHAR& address;
  ULONG& size;
  USHORT ownedBit;
};

// A fresh block of `nbytes` in place of `old`, without copying.  A block that a transfer whose
// cancellation timed out may still use is forgotten, not freed.
PUCHAR NC_ReplaceBuffer(PUCHAR old, ULONG nbytes) {
  return static_cast<PUCHAR>(NC_StrayTransfer ? NC_Allocate(nbytes) : NC_ReAllocate(old, nbytes));
}

void NC_ReleaseBuffer(PUCHAR buffer) {
  if (!NC_StrayTransfer) NC_Free(buffer);
}

// Gives the queue a fresh driver buffer of `nbytes` in place of its current one, without copying:
// a driver buffer goes back to the pool, a client's is left to the client.  False when the pool
// has none; the queue then has no buffer.
bool NC_FreshQueueBuffer(POURPORTDATA pOpd, const QueueBuffer& queue, ULONG nbytes) {
  if ((pOpd->m_MiscFlags & queue.ownedBit) != 0) {
    queue.address = NC_ReplaceBuffer(queue.address, nbytes);
  } else {
    queue.address = static_cast<PUCHAR>(NC_Allocate(nbytes));
    pOpd->m_MiscFlags |= queue.ownedBit;
  }
  if (queue.address == nullptr) {
    pOpd->m_MiscFlags &= static_cast<USHORT>(~queue.ownedBit);
    queue.size = 0;
    return false;
  }
  queue.size = nbytes;
  return true;
}

// Takes the client's buffer for the queue; a driver buffer it had goes back to the pool.
void NC_AdoptClientBuffer(POURPORTDATA pOpd, const QueueBuffer& queue, PUCHAR buffer, ULONG nbytes) {
  if ((pOpd->m_MiscFlags & queue.ownedBit) != 0) {
    NC_ReleaseBuffer(queue.address);
    pOpd->m_MiscFlags &= static_cast<USHORT>(~queue.ownedBit);
  }
  queue.address = buffer;
  queue.size = nbytes;
}

// The receive pump lands a transfer here when the ring has no room for a whole packet; every
// receive queue needs one, the client's too.
bool NC_FreshAuxInBuffer(POURPORTDATA pOpd) {
  pOpd->m_pAuxInBuf = NC_ReplaceBuffer(pOpd->m_pAuxInBuf, NC_AUX_IN_SIZE);
  return pOpd->m_pAuxInBuf != nullptr;
}

bool NC_SetupReceiveQueue(POURPORTDATA pOpd, PUCHAR RxQueue, ULONG RxLength) {
  const QueueBuffer queue{pOpd->m_pd.QInAddr, pOpd->m_pd.QInSize, MF_RXQUEUE_OURS};
  if (RxQueue != nullptr) {
    if ((pOpd->m_MiscFlags & MF_RXQUEUE_OURS) != 0) KrlPrint("Free QInAddr ...");
    NC_AdoptClientBuffer(pOpd, queue, RxQueue, RxLength);
    return NC_FreshAuxInBuffer(pOpd);
  }
  if (RxLength == 0) return true;
  HaveInQueue = 1;
  return NC_FreshQueueBuffer(pOpd, queue, RxLength) && NC_FreshAuxInBuffer(pOpd);
}

bool NC_SetupTransmitQueue(POURPORTDATA pOpd, PUCHAR TxQueue, ULONG TxLength) {
  const QueueBuffer queue{pOpd->m_pd.QOutAddr, pOpd->m_pd.QOutSize, MF_TXQUEUE_OURS};
  if (TxQueue != nullptr) {
    NC_AdoptClientBuffer(pOpd, queue, TxQueue, TxLength);
    pOpd->m_MiscFlags |= MF_CLIENT_TXQUEUE;
    return true;
  }
  HaveOutQueue = 1;
  if (TxLength != 0) {
    if (!NC_FreshQueueBuffer(pOpd, queue, TxLength)) return false;
    pOpd->m_MiscFlags |= MF_CLIENT_TXQUEUE;
    return true;
  }
  // The internal ring.  A driver buffer of the client's length that the queue had goes back to
  // the pool; the client mode bit stays as it was.
  if ((pOpd->m_MiscFlags & MF_TXQUEUE_OURS) != 0) {
    NC_ReleaseBuffer(pOpd->m_pd.QOutAddr);
    pOpd->m_MiscFlags &= static_cast<USHORT>(~MF_TXQUEUE_OURS);
  }
  pOpd->TxQAddr = NC_ReplaceBuffer(pOpd->TxQAddr, NC_TXQ_SIZE);
  pOpd->TxQSize = pOpd->TxQAddr != nullptr ? NC_TXQ_SIZE : 0;
  pOpd->m_pd.QOutAddr = pOpd->TxQAddr;
  pOpd->m_pd.QOutSize = pOpd->TxQSize;
  return pOpd->TxQAddr != nullptr;
}

bool NC_AllocateOnce(PUCHAR& buffer, ULONG nbytes) {
  if (buffer == nullptr) buffer = static_cast<PUCHAR>(NC_Allocate(nbytes));
  return buffer != nullptr;
}

void NC_ResetQueues(POURPORTDATA pOpd) {
  const ULONG_PTR flags = KeSaveFlagsAndDisableInterrupts();
  _PORTDATA& pd = pOpd->m_pd;
  pd.dwCommError = 0;
  pd.dwLastError = 0;
  pd.QInCount = 0;
  pd.QInGet = 0;
  pd.QInPut = 0;
  pd.QOutCount = 0;
  pd.QOutGet = 0;
  pd.QOutPut = 0;
  pOpd->m_QOutMod = 0;
  pOpd->Int_flag = 0;
  pOpd->QueueStatus = 0;
  pOpd->TxQPut = 0;
  pOpd->TxQGet = 0;
  pOpd->TxQCount = 0;
  pOpd->m_EvNotify = nullptr;
  pOpd->m_RxNotify = nullptr;
  pOpd->m_TxNotify = nullptr;
  pOpd->m_EvData = 0;
  pOpd->m_RxData = 0;
  pOpd->m_TxData = 0;
  KeRestoreFlags(flags);
}

// Stops the pumps that an earlier Setup started.  False when a transfer could not be cancelled:
// it may still be using the queue buffers, and its flag stays set so that the next Setup tries
// again.
bool NC_StopPumps(POURPORTDATA pOpd) {
  bool quiet = true;
  if (HaveRead) {
    const UCHAR inQuiet = CancelInIrp(pOpd);
    const UCHAR outQuiet = CancelOutIrp(pOpd);
    KeCancelTimer(&OutPipeTimer1);
    if (inQuiet && outQuiet) {
      HaveRead = 0;
    } else {
      quiet = false;
    }
  } else if (pOpd->OutPipeStop == 0) {
    // Without a receive queue Write may still have started the transmit pump, whose chunk lies in
    // the ring this Setup may replace.  Afterwards the pump is idle, for the next Write.
    if (CancelOutIrp(pOpd)) {
      pOpd->OutPipeStop = 1;
    } else {
      quiet = false;
    }
  }
  if (HaveInt) {
    if (CancelIntIrp(pOpd)) {
      HaveInt = 0;
    } else {
      quiet = false;
    }
  }
  return quiet;
}

// Copies `count` bytes into a ring at `put`, wrapping once; the new put index.  A copy that ends
// exactly at the end leaves the index at the size.
ULONG NC_CopyIntoRing(PUCHAR ring, ULONG size, ULONG put, const UCHAR* from, ULONG count) {
  const ULONG first = std::min(count, size - put);
  if (first != 0) std::memcpy(ring + put, from, first);
  const ULONG wrapped = count - first;
  if (wrapped == 0) return put + first;
  std::memcpy(ring, from + first, wrapped);
  return wrapped;
}

ULONG NC_CopyFromRing(const UCHAR* ring, ULONG size, ULONG get, PUCHAR to, ULONG count) {
  const ULONG first = std::min(count, size - get);
  if (first != 0) std::memcpy(to, ring + get, first);
  const ULONG wrapped = count - first;
  if (wrapped == 0) return get + first;
  std::memcpy(to + first, ring, wrapped);
  return wrapped;
}

// Polls in 1 ms slices until `done` holds or `timeout` milliseconds have passed.
template <class Done>
void NC_WaitUpTo(ULONG timeout, Done done) {
  if (timeout == 0) return;
  const ULONG start = Get_System_Time();
  while (Get_System_Time() - start < timeout && !done()) Time_Slice_Sleep(1);
}

// A communication error waiting to be reported by the next Read or Write.
bool NC_ErrorPending(POURPORTDATA pOpd) {
  return (pOpd->m_MiscFlags & MF_IGNORE_ERRORS) == 0 && pOpd->m_pd.dwCommError != 0;
}

// The receive pump records its errors too: the error word changes with interrupts off.
void NC_RecordCommError(POURPORTDATA pOpd, ULONG error) {
  const ULONG_PTR flags = KeSaveFlagsAndDisableInterrupts();
  pOpd->m_pd.dwCommError |= error;
  KeRestoreFlags(flags);
}


// How many bytes a write may put at `put`: the free part of the ring, up to a chunk still in
// flight.  Normally that chunk lies just before the get index, at the far end of the free part;
// after a purge it may lie anywhere in it.  What the pump frees meanwhile only adds room.
ULONG NC_TransmitRoom(POURPORTDATA pOpd, const UCHAR* ring, ULONG size, const ULONG& count, ULONG put) {
  const ULONG_PTR flags = KeSaveFlagsAndDisableInterrupts();
  const ULONG free = size - count;
  const RingSpan chunk = NC_ChunkInFlight(pOpd, ring, size);
  KeRestoreFlags(flags);
  if (chunk.length == 0) return free;
  const ULONG ahead = (chunk.offset + size - put % size) % size;
  return std::min(free, ahead);
}

// Queues bytes in the client's transmit ring (or a driver buffer of the client's length).
ULONG NC_WriteClientQueue(POURPORTDATA pOpd, const UCHAR* buf, ULONG cbRequest) {
  _PORTDATA& pd = pOpd->m_pd;
  const ULONG nwritten = std::min(NC_TransmitRoom(pOpd, pd.QOutAddr, pd.QOutSize, pd.QOutCount, pd.QOutPut), cbRequest);
  const ULONG put = nwritten != 0 ? NC_CopyIntoRing(pd.QOutAddr, pd.QOutSize, pd.QOutPut, buf, nwritten) : pd.QOutPut;

  const ULONG_PTR flags = KeSaveFlagsAndDisableInterrupts();
  const UCHAR outPipeStatus = pOpd->OutPipeStatus;
  pOpd->OutPipeStatus = NC_TX_REWRITING;
  pd.QOutPut = put;
  pd.QOutCount += nwritten;
  if (pd.QOutCount >= pOpd->m_TxTrigger) pOpd->m_NfyFlags &= static_cast<UCHAR>(~NF_TRANSMIT_SENT);
  pOpd->OutPipeStatus = outPipeStatus;
  KeRestoreFlags(flags);
  return nwritten;
}

// Queues bytes in the internal ring and shows the ring to the serial stack as its transmit queue.
ULONG NC_WriteInternalRing(POURPORTDATA pOpd, const UCHAR* buf, ULONG cbRequest) {
  const ULONG room = NC_TransmitRoom(pOpd, pOpd->TxQAddr, pOpd->TxQSize, pOpd->TxQCount, pOpd->TxQPut);
  const ULONG nwritten = std::min(room, cbRequest);
  if (nwritten != 0) {
    const ULONG put = NC_CopyIntoRing(pOpd->TxQAddr, pOpd->TxQSize, pOpd->TxQPut, buf, nwritten);
    if (put < pOpd->TxQPut && put > pOpd->TxQGet) KrlPrint("TxQGet ==> %d \n", pOpd->TxQGet);
    pOpd->TxQPut = put;
  }

  const ULONG_PTR flags = KeSaveFlagsAndDisableInterrupts();
  _PORTDATA& pd = pOpd->m_pd;
  const UCHAR outPipeStatus = pOpd->OutPipeStatus;
  pOpd->OutPipeStatus = NC_TX_REWRITING;
  pOpd->TxQCount += nwritten;
  if (pOpd->TxQCount >= pOpd->m_TxTrigger) pOpd->m_NfyFlags &= static_cast<UCHAR>(~NF_TRANSMIT_SENT);
  pd.QOutAddr = pOpd->TxQAddr;
  pd.QOutSize = pOpd->TxQSize;
  pd.QOutCount = pOpd->TxQCount;
  pd.QOutPut = pOpd->TxQPut;
  pd.QOutGet = pOpd->TxQGet;
  pOpd->OutPipeStatus = outPipeStatus;
  KeRestoreFlags(flags);
  return nwritten;
}

}  // namespace

BOOL Setup(_PORTDATA* pVpd, PUCHAR RxQueue, ULONG RxLength, PUCHAR TxQueue, ULONG TxLength) {
  return NC_CountedPortCall([&]() -> BOOL {
    POURPORTDATA pOpd = NC_PortFromPortData(pVpd);
    KrlPrint("+ RxQueue:%8.8x RxLength:%x TxQueue:%8.8x TxLength:%x\n", RxQueue, RxLength, TxQueue, TxLength);
    NC_ResetQueues(pOpd);
    if (!NC_StopPumps(pOpd)) {
      KrlPrint("Exit Setup(): a transfer could not be cancelled, the queues stay as they are\n");
      return 0;
    }

    if (!NC_SetupReceiveQueue(pOpd, RxQueue, RxLength) || !NC_SetupTransmitQueue(pOpd, TxQueue, TxLength) ||
        !NC_AllocateOnce(pOpd->QIntAddr, NC_INT_DATA_SIZE) || !NC_AllocateOnce(pOpd->XOnOffBuf, NC_XONOFF_SIZE)) {
      KrlPrint("Exit Setup(): out of memory\n");
      return 0;
    }

    // The XOFF point follows the receive queue's size: a queue made after the line settings must
    // not be measured against the point of the one before.
    pOpd->m_XOffPoint = pOpd->m_pd.QInSize - pOpd->m_dcb.XoffLim;
    pOpd->m_dcb.XonChar = NC_XON_CHAR;
    pOpd->m_dcb.XoffChar = NC_XOFF_CHAR;
    pOpd->XOnOffBuf[0] = static_cast<UCHAR>(NC_XON_CHAR);
    pOpd->XOnOffBuf[1] = static_cast<UCHAR>(NC_XOFF_CHAR);

    if (!HaveRead && pOpd->m_pd.QInAddr != nullptr) {
      HaveRead = 1;
      NC_InFifo_Complete(nullptr, nullptr, pOpd);
      ReadTimer();
      NC_OutFifo_Complete(nullptr, nullptr, pOpd);
    }
    if (!HaveInt && pOpd->QIntAddr != nullptr) {
      HaveInt = 1;
      NC_Interrupt_Complete(nullptr, nullptr, pOpd);
    }
    KrlPrint("Exit Setup()\n");
    return 1;
  });
}

BOOL Write(_PORTDATA* pVpd, PUCHAR buf, ULONG cbRequest, PULONG pTxCount) {
  return NC_CountedPortCall([&]() -> BOOL {
    POURPORTDATA pOpd = NC_PortFromPortData(pVpd);
    KrlPrint("Request Value: %x\n", cbRequest);
    // A closed port has no transmit ring it may keep: the next Open frees it.
    if (pOpd->m_open == 0) {
      KrlPrint("Exit Write() (Port not open)\n");
      pOpd->m_pd.dwLastError = IE_NOPEN;
      *pTxCount = 0;
      return 0;
    }
    if (NC_ErrorPending(pOpd)) {
      KrlPrint("Exit Write() (Pending error)\n");
      const ULONG_PTR flags = KeSaveFlagsAndDisableInterrupts();
      pOpd->m_pd.dwLastError = static_cast<LONG>(pOpd->m_pd.dwCommError);
      pOpd->m_pd.dwCommError = 0;
      KeRestoreFlags(flags);
      *pTxCount = 0;
      return 1;
    }

    ULONG nwritten;
    if ((pOpd->m_MiscFlags & MF_CLIENT_TXQUEUE) != 0) {
      nwritten = NC_WriteClientQueue(pOpd, buf, cbRequest);
    } else {
      // A plain rate (index codes are larger) below 2400 baud takes one byte per call.
      if (pOpd->m_dcb.BaudRate < NC_ONE_BYTE_BAUD && cbRequest > 1) cbRequest = 1;
      nwritten = NC_WriteInternalRing(pOpd, buf, cbRequest);
    }
    if (nwritten < cbRequest) NC_RecordCommError(pOpd, CE_TXFULL);

    // Without a queue (no Setup yet) there is nothing for the pump to send.  With one, an idle
    // pump that output is not stopped for starts whether or not anything is due.
    if (pOpd->m_pd.QOutAddr != nullptr) NC_StartIdleTxPump(pOpd, FALSE);

    NC_WaitUpTo(pOpd->m_pd.COMMTO.WriteTotalTimeoutConstant, [&] { return pOpd->m_pd.QOutCount == 0; });
    *pTxCount = nwritten;
    return 1;
  });
}

BOOL Read(_PORTDATA* pVpd, PUCHAR buf, ULONG cbRequest, PULONG pRxCount) {
  return NC_CountedPortCall([&]() -> BOOL {
    POURPORTDATA pOpd = NC_PortFromPortData(pVpd);
    _PORTDATA& pd = pOpd->m_pd;
    KrlPrint("Request value : %x\n", cbRequest);
    *pRxCount = 0;
    if (NC_ErrorPending(pOpd)) {
      // The error stays pending: ClearError hands it out.
      pd.dwLastError = static_cast<LONG>(pd.dwCommError);
      KrlPrint("Exit Read() (Pending error)\n");
      return 0;
    }
    pOpd->InRead = 1;
    pd.dwLastError = 0;

    if (!(pd.COMMTO.ReadIntervalTimeout == 0xFFFFFFFF && pd.QInCount == 0)) {
      const ULONG total = pd.COMMTO.ReadTotalTimeoutMultiplier * cbRequest + pd.COMMTO.ReadTotalTimeoutConstant;
      NC_WaitUpTo(total, [&] { return pd.QInCount >= cbRequest; });
    }
    const ULONG numread = std::min(pd.QInCount, cbRequest);
    if (numread != 0) {
      const ULONG get = NC_CopyFromRing(pd.QInAddr, pd.QInSize, pd.QInGet, buf, numread);
      const ULONG_PTR flags = KeSaveFlagsAndDisableInterrupts();
      pOpd->LowIrpEnable = 1;
      pd.QInGet = get;
      pd.QInCount -= numread;
      pOpd->m_NfyFlags &= static_cast<UCHAR>(~NF_RECEIVE_SENT);
      pOpd->LowIrpEnable = 0;
      KeRestoreFlags(flags);
      *pRxCount = numread;
      pOpd->QueueStatus &= static_cast<UCHAR>(~QS_READ_PENDING);
      pOpd->InRead = 0;
      KrlPrint("Exit Read()\n");
    }
    return 1;
  });
}

BOOL TransmitChar(_PORTDATA* pVpd, CHAR ch) {
  return NC_CountedPortCall([&]() -> BOOL {
    POURPORTDATA pOpd = NC_PortFromPortData(pVpd);
    // The character goes out at once, past the transmit queue; the request's result is not the
    // caller's concern.
    USBKRL_SendByte(pOpd, USBKRL_SEND_CHAR, static_cast<UCHAR>(ch));
    return 1;
  });
}

// CTS and DSR holds are not reported: output is never held for those lines.
BOOL GetQueueStatus(_PORTDATA* pVpd, _COMSTAT* pComstat) {
  POURPORTDATA pOpd = NC_PortFromPortData(pVpd);
  ULONG bitMask = 0;
  if ((pOpd->m_HSFlag & HS_XOFF_RECEIVED) != 0) bitMask |= CS_XOFF_RECEIVED_HOLD;
  if ((pOpd->m_HSFlag & HS_XOFF_SENT) != 0) bitMask |= CS_XOFF_SENT_HOLD;
  if ((pOpd->m_flags & CS_EOF) != 0) bitMask |= CS_EOF;
  if ((pOpd->m_flags & CS_TX_IMMEDIATE) != 0) bitMask |= CS_TX_IMMEDIATE;
  pComstat->BitMask = bitMask;

  const ULONG_PTR flags = KeSaveFlagsAndDisableInterrupts();
  pOpd->LowIrpEnable = 1;
  pComstat->cbInque = pOpd->m_pd.QInCount;
  pComstat->cbOutque = pOpd->m_pd.QOutCount;
  pOpd->m_pd.dwLastError = 0;
  pOpd->LowIrpEnable = 0;
  KeRestoreFlags(flags);
  KrlPrint("Exit GetQueueStatus() QInCount:%x QOutCount:%xBitMask:%8.8x\n", pComstat->cbInque, pComstat->cbOutque,
           pComstat->BitMask);
  return 1;
}

}  // namespace krlusb
