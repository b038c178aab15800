// KRLUSB's COM port: the port object that the serial stack knows by its embedded port-data block,
// the port functions, the events and ticks, the binding to a USB serial device, the pumps'
// cancellation and the vendor requests that set the adapter's UART.
#pragma once

#include "platform/vcomm/vcomm.h"
#include "serial_driver/krlusb.h"

namespace krlusb {

inline constexpr ULONG NC_PORT_SIGNATURE = 0x54524F50;  // 'TROP'
inline constexpr ULONG NC_TXQ_SIZE = 4096;               // the internal transmit ring
inline constexpr ULONG NC_AUX_IN_SIZE = 80;              // the auxiliary receive buffer
inline constexpr ULONG NC_NO_TRIGGER = 0xFFFFFFFF;

// m_MiscFlags
inline constexpr USHORT MF_CLIENT_TXQUEUE = 0x01;
inline constexpr USHORT MF_RXQUEUE_OURS = 0x02;
inline constexpr USHORT MF_TXQUEUE_OURS = 0x04;
inline constexpr USHORT MF_TIMER_LOGIC_OFF = 0x08;
inline constexpr USHORT MF_IGNORE_ERRORS = 0x10;
inline constexpr USHORT MF_CLOSED = 0x20;
inline constexpr USHORT MF_STATE_SET = 0x40;
inline constexpr USHORT MF_DELETING = 0x80;  // KRLUSB_DeleteAll is under way: no more vendor requests

// OutPipeStatus while a port function rewrites the transmit ring's description.
inline constexpr UCHAR NC_TX_REWRITING = 0x80;

// m_NfyFlags
inline constexpr UCHAR NF_RECEIVE_SENT = 0x01;
inline constexpr UCHAR NF_TRANSMIT_SENT = 0x02;
inline constexpr UCHAR NF_EVENT_SENT = 0x04;
inline constexpr UCHAR NF_EVENT_CALLBACK = 0x40;
inline constexpr UCHAR NF_TIMEOUT_PHASE = 0x80;

// Int_flag
inline constexpr UCHAR IF_STOP_OUT = 0x01;
inline constexpr UCHAR IF_SEND_XOFF = 0x02;
inline constexpr UCHAR IF_SEND_XON = 0x04;
inline constexpr UCHAR IF_START_IN = 0x08;

// m_HSFlag
// The receive path dropped RTS because its queue was almost full; the XON that lets the peer go
// on raises it again.
inline constexpr UCHAR HS_RTS_DROPPED = 0x02;
inline constexpr UCHAR HS_XON_SENT = 0x04;
inline constexpr UCHAR HS_XOFF_RECEIVED = 0x08;
inline constexpr UCHAR HS_XOFF_SENT = 0x10;

// 16550 register images.
inline constexpr UCHAR LCR_WORD_LENGTH = 0x03;
inline constexpr UCHAR LCR_STOP_BITS = 0x04;
inline constexpr UCHAR LCR_PARITY_ENABLE = 0x08;
inline constexpr UCHAR LCR_EVEN_PARITY = 0x10;
inline constexpr UCHAR LCR_STICK_PARITY = 0x20;
inline constexpr UCHAR LCR_BREAK = 0x40;
inline constexpr UCHAR MCR_DTR = 0x01;
inline constexpr UCHAR MCR_RTS = 0x02;
inline constexpr UCHAR MCR_OUT2 = 0x08;

// Vendor requests of the adapter's control protocol.
inline constexpr UCHAR USBKRL_GET_MODEM_STATUS = 2;
inline constexpr UCHAR USBKRL_SET_DIVISOR = 5;
inline constexpr UCHAR USBKRL_SET_LINE_CONTROL = 7;
inline constexpr UCHAR USBKRL_SEND_CHAR = 8;
inline constexpr UCHAR USBKRL_SET_MODEM_CONTROL = 10;

// ---- the port object -----------------------------------------------------------------------------
struct _OurPortData {
  _OurPortData* m_next;
  _OurPortData* m_prev;
  _PORTDATA m_pd;
  _DCB m_dcb;
  char m_name[8];
  ULONG m_iobase;
  ULONG m_irq;
  ULONG m_devnode;
  LONG m_open;
  ULONG m_owner;
  PULONG m_pRxTime;
  PULONG m_pEvent;
  ULONG m_eventmask;
  PUCHAR m_pMsrShadow;
  ULONG m_TxTrigger;
  ULONG m_RxTrigger;
  ULONG m_EvData;
  ULONG m_RxData;
  ULONG m_TxData;
  PortNotifyProc m_EvNotify;
  PortNotifyProc m_RxNotify;
  PortNotifyProc m_TxNotify;
  USHORT m_MiscFlags;
  UCHAR m_NfyFlags;
  PreOpenProc m_PreOpenProc;
  PDEVICE_OBJECT m_pDeviceObject;
  PUCHAR m_pAuxInBuf;
  ULONG m_oldmask;
  ULONG m_TxFifoTrigger;
  ULONG m_QOutMod;
  ULONG m_XOffPoint;
  USHORT m_flags;
  UCHAR m_HSFlag;
  UCHAR m_HHSLines;
  UCHAR m_OutHHSLines;
  UCHAR m_ImmedChar;
  UCHAR m_RxFifoTrigger;
  UCHAR m_LSRShadow;
  UCHAR m_ErrorMask;
  UCHAR m_RxMask;
  UCHAR m_MSRTimeout;
  UCHAR m_MSRInfinite;
  PULONG m_InterruptData;
  ULONG m_signature;
  UCHAR LCR;
  UCHAR MCR;
  UCHAR MSR;
  UCHAR Int_flag;
  UCHAR QueueStatus;
  PUCHAR XOnOffBuf;
  PUCHAR QIntAddr;
  UCHAR OutPipeStop;
  UCHAR IntPipeStatus;
  PUCHAR TxQAddr;
  ULONG TxQSize;
  ULONG TxQCount;
  ULONG TxQGet;
  ULONG TxQPut;
  UCHAR PipeStatus;
  UCHAR InRead;
  UCHAR InVendorCommand;
  UCHAR LowIrpEnable;
  UCHAR OutPipeStatus;
  LONGLONG TimerCount;
  LONGLONG TimerStart;
  LONGLONG TimerStop;
  UCHAR LastPurgeRx;
  UCHAR LastPurgeTx;
  ULONG PreQOutCount;
  ULONG PreQOutGet;
};
using POURPORTDATA = _OurPortData*;

// The port object that contains a port-data block; every port function starts here.
inline POURPORTDATA NC_PortFromPortData(_PORTDATA* pVpd) {
  auto pOpd = reinterpret_cast<POURPORTDATA>(reinterpret_cast<char*>(pVpd) - offsetof(_OurPortData, m_pd));
  ASSERT(pOpd->m_signature == NC_PORT_SIGNATURE);
  return pOpd;
}

// One vendor request made at dispatch level, sent later from a system worker thread.
using PUSBKRL_COMMAND_COMPLETE = void (*)(PVOID DeviceContext, PVOID CommandContext, NTSTATUS Status);
struct _COMMAND_WORK_ITEM {
  PVOID DeviceContext;
  WORK_QUEUE_ITEM WorkItem;
  UCHAR Request;
  USHORT Value;
  USHORT Index;
  PVOID Buffer;
  PULONG BufferLength;
  UCHAR GetData;
  PUSBKRL_COMMAND_COMPLETE CommandComplete;
  PVOID CommandContext;
};

// ---- globals of the port -------------------------------------------------------------------------
extern POURPORTDATA pOurPort;
extern UCHAR HaveTimer;
extern UCHAR HaveRead;
extern UCHAR HaveInt;
extern UCHAR HaveInQueue;
extern UCHAR HaveOutQueue;
extern ULONG sdwBaudRate;
extern const USHORT DivisorFromIndex[17];
extern _PortFunctions VcommFuncList;
extern KTIMER TimeoutTimer;
extern KDPC TimeoutDpc;
extern KTIMER OutPipeTimer1;
extern KDPC OutPipeDpc1;

// Puts the port's globals back to their load-time values (part of KRLUSB_ResetImage).
void NC_ResetPortImage();

// ---- port object and lifecycle -------------------------------------------------------------------
POURPORTDATA KRLUSB_CreatePort(const char* name, ULONG iobase, ULONG irq, ULONG devnode);
void KRLUSB_DeleteAll();
_PORTDATA* PreOpen(const char* name, ULONG hVM, LONG* pError);
LONG Open(POURPORTDATA pOpd, ULONG hVM, LONG* pError);
BOOL Close(_PORTDATA* pVpd);
PVOID NC_Allocate(ULONG nbytes);
PVOID NC_ReAllocate(PVOID hAddress, ULONG nbytes);
void NC_Free(PVOID hAddress);

// ---- line settings -------------------------------------------------------------------------------
BOOL SetCommState(_PORTDATA* pVpd, _DCB* pDCB, ULONG ActionMask);
BOOL GetCommState(_PORTDATA* pVpd, _DCB* pDCB);
BOOL SetCommConfig(_PORTDATA* pVpd, _COMMCONFIG* lpCC, ULONG dwSize);
BOOL GetCommConfig(_PORTDATA* pVpd, _COMMCONFIG* lpCC, PULONG lpSize);
BOOLEAN CheckState(POURPORTDATA pOpd, _DCB* pDCB, ULONG ActionMask);
void EndSetState(POURPORTDATA pOpd, ULONG ChangedMask);

// ---- queues, reading and writing ----------------------------------------------------------------
BOOL Setup(_PORTDATA* pVpd, PUCHAR RxQueue, ULONG RxLength, PUCHAR TxQueue, ULONG TxLength);
BOOL Write(_PORTDATA* pVpd, PUCHAR buf, ULONG cbRequest, PULONG pTxCount);
BOOL Read(_PORTDATA* pVpd, PUCHAR buf, ULONG cbRequest, PULONG pRxCount);
BOOL TransmitChar(_PORTDATA* pVpd, CHAR ch);
BOOL GetQueueStatus(_PORTDATA* pVpd, _COMSTAT* pComstat);

// ---- purge, errors, properties and escapes -------------------------------------------------------
BOOL Purge(_PORTDATA* pVpd, ULONG qType);
BOOL ClearError(_PORTDATA* pVpd, _COMSTAT* pComstat, LONG* pError);
BOOL GetError(_PORTDATA* pVpd, LONG* pError);
BOOL GetProperties(_PORTDATA* pVpd, _COMMPROP* pCommProp);
BOOL EscapeFunction(_PORTDATA* pVpd, ULONG lFunc, ULONG_PTR InData, PVOID pOutData);
BOOL SetModemStatusShadow(_PORTDATA* pVpd, PUCHAR pShadow);
BOOL GetModemStatus(_PORTDATA* pVpd, PULONG pModemStatus);

// ---- the pumps: each routine is its pipe's completion routine, and a call with a null request
// starts (or restarts) the pump --------------------------------------------------------------------
NTSTATUS NC_OutFifo_Complete(PDEVICE_OBJECT pDeviceObject, PIRP pIrp, PVOID Context);
NTSTATUS NC_InFifo_Complete(PDEVICE_OBJECT pDeviceObject, PIRP pIrp, PVOID Context);
NTSTATUS NC_Interrupt_Complete(PDEVICE_OBJECT pDeviceObject, PIRP pIrp, PVOID Context);
void FixupInQueue(POURPORTDATA pOpd, PUCHAR pAuxBuf, ULONG AuxCount);
// An XON or XOFF that the transmit pump would send at its next pass.
BOOLEAN NC_FlowCharDue(POURPORTDATA pOpd);
// Starts the transmit pump when it is idle and the device has not stopped output (and, with
// OnlyWhenDue, data or a flow character waits); the test and the start are one step (no
// completion runs between them).  Does nothing for a closed port or one whose device is gone or
// leaving.  For Write (whatever is due), the kick tick and a pipe reset (only when due).
void NC_StartIdleTxPump(POURPORTDATA pOpd, BOOLEAN OnlyWhenDue);

// ---- events and client notification --------------------------------------------------------------
BOOL SetEventMask(_PORTDATA* pVpd, ULONG mask, PULONG pEvents);
BOOL GetEventMask(_PORTDATA* pVpd, ULONG mask, PULONG pEvents);
BOOL EnableNotification(_PORTDATA* pVpd, PortNotifyProc pCallback, ULONG refdata);
BOOL SetReadCallback(_PORTDATA* pVpd, ULONG RxTrigger, PortNotifyProc pCallback, ULONG refdata);
BOOL SetWriteCallback(_PORTDATA* pVpd, ULONG TxTrigger, PortNotifyProc pCallback, ULONG refdata);
void CallNotifyProc(POURPORTDATA pOpd, ULONG code);

// ---- timers --------------------------------------------------------------------------------------
void ManageTimer();
void TimeoutProc(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2);
void ReadTimer();
void ReadPipeProc(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2);
void KickTx(POURPORTDATA pOpd);

// ---- binding to a USB serial device (AddUsbComPort and DeleteUsbComPort are in krlusb.h) ----------
UCHAR AttachFreeUsbComPort(POURPORTDATA pOpd);
UCHAR UnattachUsbComPort(POURPORTDATA pOpd);

// ---- cancellation and modem-control escapes ------------------------------------------------------
UCHAR CancelIrp(_IRPINFO* pIrpInfo);
// Set once a cancellation timed out: that transfer may still write into the port's buffers at
// any time, so they are never freed again (NC_FreePortBuffers leaves them to it).
extern UCHAR NC_StrayTransfer;
UCHAR CancelInIrp(POURPORTDATA pOpd);
UCHAR CancelIntIrp(POURPORTDATA pOpd);
UCHAR CancelOutIrp(POURPORTDATA pOpd);
UCHAR SecondaryEscapeFunction(ULONG lFunc, ULONG_PTR InData, PVOID pOutData, POURPORTDATA pOpd);

// ---- vendor requests -----------------------------------------------------------------------------
NTSTATUS USBKRL_ControlVendorCommand(PVOID DeviceContext, UCHAR Request, USHORT Value, USHORT Index, PVOID Buffer,
                                     PULONG BufferLength, UCHAR GetData, PUSBKRL_COMMAND_COMPLETE CommandComplete,
                                     PVOID CommandContext);
NTSTATUS USBKRL_ControlVendorCommandWorker(PVOID DeviceContext, UCHAR Request, USHORT Value, USHORT Index,
                                           PVOID Buffer, PULONG BufferLength, UCHAR GetData);
void USBKRL_CommandWorkItem(PVOID Context);

// Requests queued to the worker thread and not yet sent, and port functions under way that may
// wait (NC_CountedPortCall).  Each holds its port object and the caller's buffer (often a field
// of the port object), so the object may not be freed or wiped while any is left; the event is
// signalled while none is.
extern LONG NC_QueuedCommands;
extern KEVENT NC_QueuedCommandsDone;
// Passive level: returns once every queued request has been sent.
void NC_WaitForQueuedCommands();
// Queues work for the worker thread that holds the port object (counted in NC_QueuedCommands), and
// the worker's word that it is done with it.
void NC_QueueCommand(PWORK_QUEUE_ITEM WorkItem);
void NC_CommandStarted();
void NC_CommandDone();

// Runs the body of a port function that may wait (a vendor request the adapter may never answer,
// a time-out, a cancellation) counted in NC_QueuedCommands: KRLUSB_DeleteAll frees the port
// object only once it is done.
template <class Body>
BOOL NC_CountedPortCall(Body body) {
  NC_CommandStarted();
  const BOOL result = body();
  NC_CommandDone();
  return result;
}

// ---- halted pipes --------------------------------------------------------------------------------
// A pipe whose transfer failed (a stall, an adapter that stopped answering) stays halted until the
// host resets it.  Called by the pump from its completion at dispatch level: a worker thread
// resets the pipe and starts the pump again.  Until then the pump is not idle, so that nothing
// starts it on the halted pipe.
void NC_ResetPipeLater(POURPORTDATA pOpd, ULONG Pipe);
// One byte from host to device, sent at once: below dispatch level only.
NTSTATUS USBKRL_SendByte(PVOID DeviceContext, UCHAR Request, UCHAR Byte);

}  // namespace krlusb
