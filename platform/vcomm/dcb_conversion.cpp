#include "platform/vcomm/dcb_conversion.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/vcomm/win32_comm.h"

namespace vcomm {
namespace {

// The Win32 flags of one bit, each in the BitMask bit it travels in.
ULONG one_bit_flags(const _WIN32DCB& d) {
  ULONG mask = 0;
  if (d.ffBinary != 0) mask |= fBinary;
  if (d.ffParity != 0) mask |= fParityCheck;
  if (d.ffOutxCtsFlow != 0) mask |= fOutXCTSFlow;
  if (d.ffOutxDsrFlow != 0) mask |= fOutXDSRFlow;
  if (d.ffDsrSensitivity != 0) mask |= fDsrSensitivity;
  if (d.ffTXContinueOnXoff != 0) mask |= fTxContinueOnXoff;
  if (d.ffOutX != 0) mask |= fOutX;
  if (d.ffInX != 0) mask |= fInX;
  if (d.ffErrorChar != 0) mask |= fErrorReplace;
  if (d.ffNull != 0) mask |= fDiscardNull;
  if (d.ffAbortOnError != 0) mask |= fAbortOnError;
  return mask;
}

ULONG flag(ULONG mask, ULONG bit) { return (mask & bit) != 0 ? 1U : 0U; }

void set_one_bit_flags(_WIN32DCB& d, ULONG mask) {
  d.ffBinary = flag(mask, fBinary) & 1U;
  d.ffParity = flag(mask, fParityCheck) & 1U;
  d.ffOutxCtsFlow = flag(mask, fOutXCTSFlow) & 1U;
  d.ffOutxDsrFlow = flag(mask, fOutXDSRFlow) & 1U;
  d.ffDsrSensitivity = flag(mask, fDsrSensitivity) & 1U;
  d.ffTXContinueOnXoff = flag(mask, fTxContinueOnXoff) & 1U;
  d.ffOutX = flag(mask, fOutX) & 1U;
  d.ffInX = flag(mask, fInX) & 1U;
  d.ffErrorChar = flag(mask, fErrorReplace) & 1U;
  d.ffNull = flag(mask, fDiscardNull) & 1U;
  d.ffAbortOnError = flag(mask, fAbortOnError) & 1U;
}

// A modem output line's control: its BitMask bits for each of the four values of the two-bit field.
struct LineControlBits {
  ULONG disable;
  ULONG enable;
  ULONG flow;
};
constexpr LineControlBits kDtrBits{fDTRDisable, fDtrEnable, fDTRFlow};
constexpr LineControlBits kRtsBits{fRTSDisable, fRtsEnable, fRTSFlow};

// DISABLE, ENABLE, HANDSHAKE and the fourth value (RTS TOGGLE) are the same numbers for both lines.
ULONG control_bits(ULONG control, const LineControlBits& line) {
  switch (control) {
    case DTR_CONTROL_DISABLE:
      return line.disable;
    case DTR_CONTROL_ENABLE:
      return line.enable;
    case DTR_CONTROL_HANDSHAKE:
      return line.enable | line.flow;
    default:
      return line.disable | line.flow;
  }
}

// As the port driver reads the bits: the line is raised unless disabled (an enable bit wins).  DTR
// serves input flow control only when enabled explicitly; RTS whenever it is raised.
ULONG control_of(ULONG bit_mask, const LineControlBits& line, bool flow_needs_enable) {
  const bool raised = (bit_mask & line.disable) == 0 || (bit_mask & line.enable) != 0;
  const bool flow = (bit_mask & line.flow) != 0;
  if (raised) {
    const bool handshake = flow && (!flow_needs_enable || (bit_mask & line.enable) != 0);
    return handshake ? DTR_CONTROL_HANDSHAKE : DTR_CONTROL_ENABLE;
  }
  return flow ? RTS_CONTROL_TOGGLE : DTR_CONTROL_DISABLE;
}

// The index codes CBR_110 .. CBR_115200 that name a rate; the others have none.
constexpr std::array<std::pair<ULONG, ULONG>, 12> kIndexRates = {{
    {0xFF10, 110},
    {0xFF11, 300},
    {0xFF12, 600},
    {0xFF13, 1200},
    {0xFF14, 2400},
    {0xFF15, 4800},
    {0xFF16, 9600},
    {0xFF17, 14400},
    {0xFF18, 19200},
    {0xFF1B, 38400},
    {0xFF1F, 57600},
    {0xFF20, 115200},
}};

ULONG rate_of(ULONG baud) {
  const auto* it =
      std::find_if(kIndexRates.begin(), kIndexRates.end(), [baud](const auto& e) { return e.first == baud; });
  return it != kIndexRates.end() ? it->second : baud;
}

USHORT limit_of(ULONG limit) { return static_cast<USHORT>(std::min<ULONG>(limit, 0xFFFF)); }

}  // namespace

_DCB ring0_dcb(const _WIN32DCB& dcb) {
  _DCB r{};
  r.DCBLength = sizeof(_DCB);
  r.BaudRate = dcb.BaudRate;
  r.BitMask = one_bit_flags(dcb) | control_bits(dcb.ffDtrControl, kDtrBits) | control_bits(dcb.ffRtsControl, kRtsBits);
  r.XonLim = dcb.XonLim;
  r.XoffLim = dcb.XoffLim;
  r.ByteSize = dcb.ByteSize;
  r.Parity = dcb.Parity;
  r.StopBits = dcb.StopBits;
  r.XonChar = dcb.XonChar;
  r.XoffChar = dcb.XoffChar;
  r.ErrorChar = dcb.ErrorChar;
  r.EofChar = dcb.EofChar;
  r.EvtChar1 = dcb.EvtChar;
  return r;
}

_WIN32DCB win32_dcb(const _DCB& dcb) {
  _WIN32DCB w{};
  w.DCBlength = sizeof(_WIN32DCB);
  w.BaudRate = rate_of(dcb.BaudRate);
  set_one_bit_flags(w, dcb.BitMask);
  w.ffDtrControl = control_of(dcb.BitMask, kDtrBits, true) & 0x3;
  w.ffRtsControl = control_of(dcb.BitMask, kRtsBits, false) & 0x3;
  w.XonLim = limit_of(dcb.XonLim);
  w.XoffLim = limit_of(dcb.XoffLim);
  w.ByteSize = dcb.ByteSize;
  w.Parity = dcb.Parity;
  w.StopBits = dcb.StopBits;
  w.XonChar = dcb.XonChar;
  w.XoffChar = dcb.XoffChar;
  w.ErrorChar = dcb.ErrorChar;
  w.EofChar = dcb.EofChar;
  w.EvtChar = dcb.EvtChar1;
  return w;
}

}  // namespace vcomm
