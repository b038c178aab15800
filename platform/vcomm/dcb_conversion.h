// The application's device control block (_WIN32DCB) and the port driver's (_DCB) in terms of each
// other: what SetCommState hands the port driver and what GetCommState gives back.
//
// The Win32 flag word becomes _DCB.BitMask.  The port driver acts on the bits of vcomm.h (DTR and
// RTS control, CTS and DSR output flow); the Win32 flags it has no bit for travel in bits that no
// other meaning claims, so that every flag combination survives the trip there and back:
//
//   Win32 flag            BitMask
//   ffBinary              fBinary           0x00000001
//   ffParity              fParityCheck      0x00000004   (chosen here)
//   ffOutxCtsFlow         fOutXCTSFlow      0x00000008
//   ffOutxDsrFlow         fOutXDSRFlow      0x00000010
//   ffDsrSensitivity      fDsrSensitivity   0x00000020   (chosen here)
//   ffTXContinueOnXoff    fTxContinueOnXoff 0x00000040   (chosen here)
//   ffOutX                fOutX             0x00000100   (chosen here)
//   ffInX                 fInX              0x00000200   (chosen here)
//   ffErrorChar           fErrorReplace     0x00000400   (chosen here)
//   ffNull                fDiscardNull      0x00000800   (chosen here)
//   ffAbortOnError        fAbortOnError     0x00001000   (chosen here)
//
//   ffDtrControl          DISABLE: fDTRDisable;  ENABLE: fDtrEnable;  HANDSHAKE: fDtrEnable | fDTRFlow;
//                         3 (no Win32 meaning): fDTRDisable | fDTRFlow (DTR low)
//   ffRtsControl          DISABLE: fRTSDisable;  ENABLE: fRtsEnable;  HANDSHAKE: fRtsEnable | fRTSFlow;
//                         TOGGLE: fRTSDisable | fRTSFlow (the port cannot toggle: RTS stays low)
//
// ffDummy2 is reserved and not carried.  Read back, DTR and RTS control are what the port driver
// makes of the bits: a line it raises is ENABLE, or HANDSHAKE when it also takes the line for input
// flow control; a line it leaves low is DISABLE, or 3 / TOGGLE when the flow bit is set with it.
#pragma once

#include "platform/vcomm/vcomm.h"

namespace vcomm {

inline constexpr ULONG fParityCheck = 0x00000004;
inline constexpr ULONG fDsrSensitivity = 0x00000020;
inline constexpr ULONG fTxContinueOnXoff = 0x00000040;
inline constexpr ULONG fOutX = 0x00000100;
inline constexpr ULONG fInX = 0x00000200;
inline constexpr ULONG fErrorReplace = 0x00000400;
inline constexpr ULONG fDiscardNull = 0x00000800;
inline constexpr ULONG fAbortOnError = 0x00001000;

// DCBLength is the ring-0 record's size; the rate, limits, framing and characters are copied
// (EvtChar to EvtChar1); the rest is 0.
_DCB ring0_dcb(const _WIN32DCB& dcb);
// DCBlength is the Win32 record's size; a rate given as an index code (CBR_110 ..) becomes bits per
// second where the code names a rate; the limits are cut to 16 bits (0xFFFF at most).
_WIN32DCB win32_dcb(const _DCB& dcb);

}  // namespace vcomm
