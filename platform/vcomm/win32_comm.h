// What a Windows 98 application passes to and gets from its comm calls, beyond what the port-driver
// contract (vcomm.h) already names with the same values (the escape codes SETXOFF .. CLRDTR,
// CE_RXOVER, CE_OVERRUN, CE_TXFULL, and the events EV_RXCHAR, EV_TXEMPTY, EV_CTS, EV_DSR, EV_RLSD,
// EV_RING): purge flags, the other event, error and modem-status bits, and the
// values of the device control block's fields.  The error codes are the Win32 layer's
// (platform/win32/winerror.h).
#pragma once

#include "platform/vcomm/vcomm.h"
#include "platform/win32/win32_types.h"

// ---- PurgeComm -----------------------------------------------------------------------------------
inline constexpr ULONG PURGE_TXABORT = 0x0001;  // ends a write in progress
inline constexpr ULONG PURGE_RXABORT = 0x0002;  // ends a read in progress
inline constexpr ULONG PURGE_TXCLEAR = 0x0004;  // empties the transmit queue
inline constexpr ULONG PURGE_RXCLEAR = 0x0008;  // empties the receive queue

// ---- SetCommMask / WaitCommEvent -----------------------------------------------------------------
inline constexpr ULONG EV_RXFLAG = 0x0002;
inline constexpr ULONG EV_BREAK = 0x0040;
inline constexpr ULONG EV_ERR = 0x0080;
inline constexpr ULONG EV_PERR = 0x0200;
inline constexpr ULONG EV_RX80FULL = 0x0400;
inline constexpr ULONG EV_EVENT1 = 0x0800;
inline constexpr ULONG EV_EVENT2 = 0x1000;

// ---- ClearCommError ------------------------------------------------------------------------------
inline constexpr ULONG CE_RXPARITY = 0x0004;
inline constexpr ULONG CE_FRAME = 0x0008;
inline constexpr ULONG CE_BREAK = 0x0010;
inline constexpr ULONG CE_MODE = 0x8000;

// ---- GetCommModemStatus --------------------------------------------------------------------------
inline constexpr ULONG MS_CTS_ON = 0x0010;
inline constexpr ULONG MS_DSR_ON = 0x0020;
inline constexpr ULONG MS_RING_ON = 0x0040;
inline constexpr ULONG MS_RLSD_ON = 0x0080;

// ---- EscapeCommFunction --------------------------------------------------------------------------
// Win32's SETBREAK is 8; the name belongs to the port driver's break escape (12) here.
inline constexpr ULONG RESETDEV = 7;
inline constexpr ULONG WIN32_SETBREAK = 8;
inline constexpr ULONG CLRBREAK = 9;

// ---- the device control block's field values -----------------------------------------------------
inline constexpr ULONG DTR_CONTROL_DISABLE = 0;
inline constexpr ULONG DTR_CONTROL_ENABLE = 1;
inline constexpr ULONG DTR_CONTROL_HANDSHAKE = 2;
inline constexpr ULONG RTS_CONTROL_DISABLE = 0;
inline constexpr ULONG RTS_CONTROL_ENABLE = 1;
inline constexpr ULONG RTS_CONTROL_HANDSHAKE = 2;
inline constexpr ULONG RTS_CONTROL_TOGGLE = 3;

inline constexpr BYTE NOPARITY = 0;
inline constexpr BYTE ODDPARITY = 1;
inline constexpr BYTE EVENPARITY = 2;
inline constexpr BYTE MARKPARITY = 3;
inline constexpr BYTE SPACEPARITY = 4;

inline constexpr BYTE ONESTOPBIT = 0;
inline constexpr BYTE ONE5STOPBITS = 1;
inline constexpr BYTE TWOSTOPBITS = 2;
