// Purging the queues, handing out errors, the port's properties, the extended escapes, and the
// modem status byte.
#include "serial_driver/krlusb_log.h"
#include "serial_driver/usbif_pump.h"

namespace krlusb {
namespace {

inline constexpr UCHAR NC_TX_IDLE = 1;

// What the port offers, in the values of the communication-properties record.
inline constexpr USHORT CP_PACKET_VERSION = 2;
inline constexpr ULONG SP_SERIALCOMM = 0x00000001;
inline constexpr ULONG BAUD_USER = 0x10000000;
inline constexpr ULONG PCF_CAPABILITIES = 0xDB;  // DTR/DSR, RTS/CTS, parity check, XON/XOFF, time-outs
inline constexpr ULONG SP_SETTABLE = 0x3F;        // parity, baud, data bits, stop bits, handshaking, parity check
inline constexpr ULONG BAUD_SETTABLE = 0x1000FFFF;  // 75 to 56000 and user-defined rates
inline constexpr USHORT DATABITS_5_TO_8 = 0x000F;
inline constexpr USHORT STOPBITS_AND_PARITY = 0x1F07;

void NC_PurgeTransmit(POURPORTDATA pOpd) {
  const ULONG queued = pOpd->m_pd.QOutCount;
  const ULONG_PTR flags = KeSaveFlagsAndDisableInterrupts();
  pOpd->OutPipeStatus = NC_TX_REWRITING;
  // The empty ring starts again at 0, or just past a chunk the adapter has still to take, so that
  // the next Write finds the rest of the ring free instead of a ring cut short by that chunk.
  const RingSpan chunk = NC_ChunkInFlight(pOpd, pOpd->m_pd.QOutAddr, pOpd->m_pd.QOutSize);
  const ULONG start = chunk.length == 0 ? 0 : (chunk.offset + chunk.length) % pOpd->m_pd.QOutSize;
  pOpd->m_pd.QOutCount = 0;
  pOpd->m_pd.QOutGet = start;
  pOpd->m_pd.QOutPut = start;
  if ((pOpd->m_MiscFlags & MF_CLIENT_TXQUEUE) == 0) {
    pOpd->TxQCount = 0;
    pOpd->TxQGet = start;
    pOpd->TxQPut = start;
  }
  pOpd->OutPipeStatus = NC_TX_IDLE;
  KeRestoreFlags(flags);
  // A transfer already handed to the USB stack goes on: its bytes are out of the ring already.
  if (queued != 0 && pOpd->m_TxTrigger != 0 && (pOpd->m_NfyFlags & NF_TRANSMIT_SENT) == 0) {
    CallNotifyProc(pOpd, CN_TRANSMIT);
  }
}

void NC_EmptyReceiveQueue(POURPORTDATA pOpd) {
  const ULONG_PTR flags = KeSaveFlagsAndDisableInterrupts();
  pOpd->m_pd.QInCount = 0;
  pOpd->m_pd.QInGet = 0;
  pOpd->m_pd.QInPut = 0;
  KeRestoreFlags(flags);
}

void NC_PurgeReceive(POURPORTDATA pOpd) {
  if (pOpd->PipeStatus == 1) {
    NC_EmptyReceiveQueue(pOpd);
  } else {
    // The transfer may be writing into the ring: the restarted pump empties it once it is done.
    pOpd->LastPurgeRx = 1;
    if (CancelInIrp(pOpd)) {
      KrlPrint("Cancel IN Pipe OK\n");
      NC_InFifo_Complete(nullptr, nullptr, pOpd);
    } else {
      KrlPrint("Cancel IN Pipe Error\n");
    }
  }
  pOpd->m_NfyFlags &= static_cast<UCHAR>(~NF_RECEIVE_SENT);
}

// The next byte of the receive ring, left in place.  A get index at the end of the ring stands
// for its start.
void NC_PeekChar(POURPORTDATA pOpd, PVOID pOutData) {
  const _PORTDATA& pd = pOpd->m_pd;
  const ULONG get = pd.QInGet == pd.QInSize ? 0 : pd.QInGet;
  *static_cast<PUCHAR>(pOutData) = pd.QInAddr[get];
}

}  // namespace

BOOL Purge(_PORTDATA* pVpd, ULONG qType) {
  return NC_CountedPortCall([&]() -> BOOL {
    POURPORTDATA pOpd = NC_PortFromPortData(pVpd);
    KrlPrint("+ qType:%x (0:flush Tx, 1:flush Rx)\n", qType);
    if (qType == PURGE_TRANSMIT) {
      NC_PurgeTransmit(pOpd);
    } else if (qType == PURGE_RECEIVE) {
      NC_PurgeReceive(pOpd);
    }
    pOpd->m_pd.dwLastError = 0;
    KrlPrint("Exit Purge()\n");
    return 1;
  });
}

// A communication error that made Read fail is handed out here too, so that a reader that never
// writes can read again after clearing it.
BOOL ClearError(_PORTDATA* pVpd, _COMSTAT* pComstat, LONG* pError) {
  POURPORTDATA pOpd = NC_PortFromPortData(pVpd);
  const ULONG_PTR flags = KeSaveFlagsAndDisableInterrupts();
  const LONG error = static_cast<LONG>(static_cast<ULONG>(pOpd->m_pd.dwLastError) | pOpd->m_pd.dwCommError);
  pOpd->m_pd.dwLastError = 0;
  pOpd->m_pd.dwCommError = 0;
  KeRestoreFlags(flags);
  if (pComstat != nullptr) GetQueueStatus(pVpd, pComstat);
  *pError = error;
  return 1;
}

BOOL GetError(_PORTDATA* pVpd, LONG* pError) {
  *pError = NC_PortFromPortData(pVpd)->m_pd.dwLastError;
  return 1;
}

BOOL GetProperties(_PORTDATA* pVpd, _COMMPROP* pCommProp) {
  POURPORTDATA pOpd = NC_PortFromPortData(pVpd);
  RtlZeroMemory(pCommProp, sizeof(_COMMPROP));
  pCommProp->wPacketLength = sizeof(_COMMPROP);
  pCommProp->wPacketVersion = CP_PACKET_VERSION;
  pCommProp->dwServiceMask = SP_SERIALCOMM;
  pCommProp->dwMaxBaud = BAUD_USER;
  pCommProp->dwProvSubType = PST_RS232;
  pCommProp->dwProvCapabilities = PCF_CAPABILITIES;
  pCommProp->dwSettableParams = SP_SETTABLE;
  pCommProp->dwSettableBaud = BAUD_SETTABLE;
  pCommProp->wSettableData = DATABITS_5_TO_8;
  pCommProp->wSettableStopParity = STOPBITS_AND_PARITY;
  pCommProp->dwCurrentTxQueue = pOpd->m_pd.QOutSize;
  pCommProp->dwCurrentRxQueue = pOpd->m_pd.QInSize;
  pOpd->m_pd.dwLastError = 0;
  return 1;
}

BOOL EscapeFunction(_PORTDATA* pVpd, ULONG lFunc, ULONG_PTR InData, PVOID pOutData) {
  return NC_CountedPortCall([&]() -> BOOL {
    POURPORTDATA pOpd = NC_PortFromPortData(pVpd);
    KrlPrint("+ lFunc:%x (%d) InData:%8.8x\n", lFunc, lFunc, InData);
    pOpd->m_pd.dwLastError = 0;
    switch (lFunc) {
      case DISABLETIMERLOGIC:
        pOpd->m_MiscFlags |= MF_TIMER_LOGIC_OFF;
        break;
      case SETUPDATETIMEADDR:
        // Without an address the time goes back to the port's own word.
        pOpd->m_pRxTime = InData != 0 ? reinterpret_cast<PULONG>(InData) : &pOpd->m_pd.dwLastReceiveTime;
        break;
      case IGNOREERRORONREADS:
        pOpd->m_MiscFlags |= MF_IGNORE_ERRORS;
        break;
      case ENABLETIMERLOGIC:
        pOpd->m_MiscFlags &= static_cast<USHORT>(~MF_TIMER_LOGIC_OFF);
        break;
      case PEEKCHAR:
        if (pOpd->m_pd.QInCount == 0) return 0;
        KrlPrint("Change pOutData ...");
        NC_PeekChar(pOpd, pOutData);
        break;
      default:
        if (!SecondaryEscapeFunction(lFunc, InData, pOutData, pOpd)) {
          pOpd->m_pd.dwLastError = IE_EXTINVALID;
          return 0;
        }
        break;
    }
    KrlPrint("Exit EscapeFunction() dwLastError:%x\n", pOpd->m_pd.dwLastError);
    return 1;
  });
}

BOOL SetModemStatusShadow(_PORTDATA* pVpd, PUCHAR pShadow) {
  POURPORTDATA pOpd = NC_PortFromPortData(pVpd);
  // Without a byte of the client's the status goes back to the port's own shadow.
  pOpd->m_pMsrShadow = pShadow != nullptr ? pShadow : &pOpd->m_pd.bMSRShadow;
  pOpd->m_pd.dwLastError = 0;
  pOpd->m_pd.bMSRShadow = *pOpd->m_pMsrShadow;
  return 1;
}

// When the adapter does not answer, the last status it reported (through the status pump or an
// earlier read) stands.
BOOL GetModemStatus(_PORTDATA* pVpd, PULONG pModemStatus) {
  return NC_CountedPortCall([&]() -> BOOL {
    POURPORTDATA pOpd = NC_PortFromPortData(pVpd);
    pOpd->InVendorCommand = 1;
    pOpd->LowIrpEnable = 1;
    UCHAR msr = 0;
    ULONG length = sizeof(msr);
    const NTSTATUS ntStatus =
        USBKRL_ControlVendorCommand(pOpd, USBKRL_GET_MODEM_STATUS, 0, 0, &msr, &length, 1, nullptr, nullptr);
    if (NT_SUCCESS(ntStatus) && length == sizeof(msr)) {
      pOpd->m_pd.bMSRShadow = msr;
    } else {
      KrlPrint("+ Modem status not read (%8.8x): the last known one stands\n", ntStatus);
    }
    *pModemStatus = static_cast<ULONG>(pOpd->m_pd.bMSRShadow & *pOpd->m_pMsrShadow);
    pOpd->InVendorCommand = 0;
    pOpd->LowIrpEnable = 0;
    return 1;
  });
}

}  // namespace krlusb
