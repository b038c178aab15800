// The application's device control block and the port driver's, both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/vcomm/dcb_conversion.h"
#include "platform/vcomm/win32_comm.h"

namespace {

using vcomm::ring0_dcb;
using vcomm::win32_dcb;

// Starts from an all-zero record with only DCBlength filled, so every field the setter leaves
// alone is zero on both sides of a byte comparison.
_WIN32DCB with_flags(const std::function<void(_WIN32DCB&)>& set) {
  _WIN32DCB dcb{};
  dcb.DCBlength = sizeof(_WIN32DCB);
  set(dcb);
  return dcb;
}

// Compares every byte of the two records, so any field that a conversion drops or alters fails it,
// reserved bits included.
bool same_record(const _WIN32DCB& a, const _WIN32DCB& b) { return std::memcmp(&a, &b, sizeof(_WIN32DCB)) == 0; }

// Control value 0 for DTR and RTS maps to their disable bits, so every case that leaves those
// controls alone expects fDTRDisable | fRTSDisable on top of its own bit.
TEST(DcbConversionTest, EachWin32FlagHasItsBitMask) {
  // Each case has a name for the trace, a setter applied to a fresh record, and the BitMask
  // ring0_dcb must produce from that record.
  const struct Case {
    const char* name;
    std::function<void(_WIN32DCB&)> set;
    ULONG bit_mask;
  } cases[] = {
      {"DTR and RTS disabled", [](_WIN32DCB&) {}, fDTRDisable | fRTSDisable},
      {"DTR and RTS enabled",
       [](_WIN32DCB& d) {
         d.ffDtrControl = DTR_CONTROL_ENABLE;
         d.ffRtsControl = RTS_CONTROL_ENABLE;
       },
       fDtrEnable | fRtsEnable},
      {"DTR and RTS handshake",
       [](_WIN32DCB& d) {
         d.ffDtrControl = DTR_CONTROL_HANDSHAKE;
         d.ffRtsControl = RTS_CONTROL_HANDSHAKE;
       },
       fDtrEnable | fDTRFlow | fRtsEnable | fRTSFlow},
      {"DTR 3 and RTS toggle",
       [](_WIN32DCB& d) {
         // DTR control 3 has no named constant here; it must map to the same disable-plus-flow
         // pair as RTS toggle, and the round trip must still give 3 back.
         d.ffDtrControl = 3;
         d.ffRtsControl = RTS_CONTROL_TOGGLE;
       },
       fDTRDisable | fDTRFlow | fRTSDisable | fRTSFlow},
      {"binary", [](_WIN32DCB& d) { d.ffBinary = 1; }, fBinary | fDTRDisable | fRTSDisable},
      {"CTS and DSR output flow",
       [](_WIN32DCB& d) {
         d.ffOutxCtsFlow = 1;
         d.ffOutxDsrFlow = 1;
       },
       fOutXCTSFlow | fOutXDSRFlow | fDTRDisable | fRTSDisable},
      {"XON/XOFF out and in",
       [](_WIN32DCB& d) {
         d.ffOutX = 1;
         d.ffInX = 1;
       },
       vcomm::fOutX | vcomm::fInX | fDTRDisable | fRTSDisable},
      {"parity check", [](_WIN32DCB& d) { d.ffParity = 1; }, vcomm::fParityCheck | fDTRDisable | fRTSDisable},
      {"DSR sensitivity", [](_WIN32DCB& d) { d.ffDsrSensitivity = 1; },
       vcomm::fDsrSensitivity | fDTRDisable | fRTSDisable},
      {"TX continue on XOFF", [](_WIN32DCB& d) { d.ffTXContinueOnXoff = 1; },
       vcomm::fTxContinueOnXoff | fDTRDisable | fRTSDisable},
      {"error char", [](_WIN32DCB& d) { d.ffErrorChar = 1; }, vcomm::fErrorReplace | fDTRDisable | fRTSDisable},
      {"null", [](_WIN32DCB& d) { d.ffNull = 1; }, vcomm::fDiscardNull | fDTRDisable | fRTSDisable},
      {"abort on error", [](_WIN32DCB& d) { d.ffAbortOnError = 1; }, vcomm::fAbortOnError | fDTRDisable | fRTSDisable},
      {"reserved bits are not carried", [](_WIN32DCB& d) { d.ffDummy2 = 0x1FFFF; }, fDTRDisable | fRTSDisable},
  };
  for (const Case& c : cases) {
    // Puts the case name on every failure reported inside this iteration.
    SCOPED_TRACE(c.name);
    const _WIN32DCB dcb = with_flags(c.set);
    const _DCB line = ring0_dcb(dcb);
    EXPECT_EQ(line.BitMask, c.bit_mask);
    // ring0_dcb does not carry the reserved ffDummy2 bits, so the record that comes back must
    // equal the input with those bits cleared; in every other case they are 0 already.
    _WIN32DCB expected = dcb;
    expected.ffDummy2 = 0;
    EXPECT_TRUE(same_record(win32_dcb(line), expected));
  }
}

// Every combination of the eleven one-bit flags with the four values of each line control.
TEST(DcbConversionTest, EveryFlagCombinationComesBackAsItWent) {
  // 2048 flag sets times 4 DTR values times 4 RTS values gives 32768 records, each of which must
  // come back byte for byte.
  for (ULONG flags = 0; flags < (1U << 11); ++flags) {
    for (ULONG dtr = 0; dtr < 4; ++dtr) {
      for (ULONG rts = 0; rts < 4; ++rts) {
        _WIN32DCB dcb = with_flags([&](_WIN32DCB& d) {
          // Bit n of flags lands in field n after the & 1U; for example, flags 0x405 sets
          // ffBinary, ffOutxCtsFlow and ffAbortOnError, which are bits 0, 2 and 10.
          auto bit = [&](int n) { return flags >> n; };
          d.ffBinary = bit(0) & 1U;
          d.ffParity = bit(1) & 1U;
          d.ffOutxCtsFlow = bit(2) & 1U;
          d.ffOutxDsrFlow = bit(3) & 1U;
          d.ffDsrSensitivity = bit(4) & 1U;
          d.ffTXContinueOnXoff = bit(5) & 1U;
          d.ffOutX = bit(6) & 1U;
          d.ffInX = bit(7) & 1U;
          d.ffErrorChar = bit(8) & 1U;
          d.ffNull = bit(9) & 1U;
          d.ffAbortOnError = bit(10) & 1U;
          // Values 0 to 3 are all tried, including 3, which has no named constant.
          d.ffDtrControl = dtr & 3U;
          d.ffRtsControl = rts & 3U;
        });
        // ASSERT stops at the first mismatch instead of reporting thousands, and the message names
        // the combination that failed.
        ASSERT_TRUE(same_record(win32_dcb(ring0_dcb(dcb)), dcb))
            << "flags " << flags << " dtr " << dtr << " rts " << rts;
      }
    }
  }
}

// What the port driver makes of a BitMask: whether it raises DTR and RTS, which of them it takes
// for input flow control, and which inputs hold its output.
struct LineBehaviour {
  // Whether DTR is raised at all.
  bool dtr = false;
  // DTR used for input flow control.
  bool dtr_flow = false;
  bool rts = false;
  bool rts_flow = false;
  // The CTS and DSR output-flow bits, kept as they stand in the mask.
  ULONG output_flow = 0;
  // Defaulted comparison, so EXPECT_EQ compares all five fields.
  bool operator==(const LineBehaviour&) const = default;
};

// DTR is on unless fDTRDisable is set without fDtrEnable, so a mask with both reads as on. DTR
// flow needs fDtrEnable and fDTRFlow both, while RTS flow needs only RTS on plus fRTSFlow;
// fRTSFlow alone therefore counts as RTS flow.
LineBehaviour behaviour_of(ULONG m) {
  LineBehaviour b;
  b.dtr = (m & fDTRDisable) == 0 || (m & fDtrEnable) != 0;
  b.dtr_flow = (m & fDtrEnable) != 0 && (m & fDTRFlow) != 0;
  b.rts = (m & fRTSDisable) == 0 || (m & fRtsEnable) != 0;
  b.rts_flow = b.rts && (m & fRTSFlow) != 0;
  b.output_flow = m & (fOutXCTSFlow | fOutXDSRFlow);
  return b;
}

// A BitMask the port driver made itself (at open, or from another client) reads back as Win32
// settings that give the line the same behaviour again.
TEST(DcbConversionTest, AnyDriverBitMaskReadsBackAsTheSameLineBehaviour) {
  // All 256 subsets of these eight bits, including pairs no Win32 setting gives directly, such as
  // fDTRDisable together with fDtrEnable.
  const ULONG driver_bits[] = {fRTSDisable, fOutXCTSFlow, fOutXDSRFlow, fDTRDisable,
                               fDTRFlow,    fRTSFlow,     fDtrEnable,   fRtsEnable};
  for (ULONG combination = 0; combination < (1U << 8); ++combination) {
    _DCB line{};
    for (int n = 0; n < 8; ++n) {
      if ((combination >> n) & 1U) line.BitMask |= driver_bits[n];
    }
    // Behaviour is compared rather than bits, since several masks drive the line alike and need
    // not come back as the same mask.
    EXPECT_EQ(behaviour_of(ring0_dcb(win32_dcb(line)).BitMask), behaviour_of(line.BitMask)) << std::hex << line.BitMask;
  }
}

// fDtrEnable is set and fRTSDisable is absent, so both lines are on and both read back as ENABLE.
TEST(DcbConversionTest, TheSettingsAtOpenReadAsBinaryWithDtrAndRtsOn) {
  _DCB line{};
  line.BitMask = fBinary | fDtrEnable;
  // All-ones limits come back as 0xFFFF in the Win32 record, as the checks below expect.
  line.XonLim = 0xFFFFFFFF;
  line.XoffLim = 0xFFFFFFFF;
  line.ByteSize = 8;
  line.XonChar = 0x11;
  line.XoffChar = 0x13;
  const _WIN32DCB dcb = win32_dcb(line);
  // win32_dcb fills DCBlength itself, since the driver record has none to copy.
  EXPECT_EQ(dcb.DCBlength, sizeof(_WIN32DCB));
  EXPECT_EQ(dcb.ffBinary, 1U);
  EXPECT_EQ(dcb.ffDtrControl, DTR_CONTROL_ENABLE);
  EXPECT_EQ(dcb.ffRtsControl, RTS_CONTROL_ENABLE);
  EXPECT_EQ(dcb.XonLim, 0xFFFF);
  EXPECT_EQ(dcb.XoffLim, 0xFFFF);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.XonChar, 0x11);
  EXPECT_EQ(dcb.XoffChar, 0x13);
}

TEST(DcbConversionTest, RatesLimitsAndCharactersCarryOver) {
  _WIN32DCB dcb = with_flags([](_WIN32DCB& d) {
    d.BaudRate = 57600;
    d.XonLim = 512;
    d.XoffLim = 1024;
    d.ByteSize = 7;
    d.Parity = MARKPARITY;
    d.StopBits = TWOSTOPBITS;
    d.XonChar = 'q';
    d.XoffChar = 's';
    d.ErrorChar = '?';
    d.EofChar = 0x1A;
    d.EvtChar = '\n';
  });
  const _DCB line = ring0_dcb(dcb);
  // ring0_dcb likewise sets the driver record's own length.
  EXPECT_EQ(line.DCBLength, sizeof(_DCB));
  EXPECT_EQ(line.BaudRate, 57600U);
  EXPECT_EQ(line.XonLim, 512U);
  EXPECT_EQ(line.XoffLim, 1024U);
  EXPECT_EQ(line.ByteSize, 7);
  EXPECT_EQ(line.Parity, MARKPARITY);
  EXPECT_EQ(line.StopBits, TWOSTOPBITS);
  // The Win32 event character goes to EvtChar1 and EvtChar2 stays 0; the byte-equal round trip
  // below shows that win32_dcb reads it back from EvtChar1.
  EXPECT_EQ(line.EvtChar1, '\n');
  EXPECT_EQ(line.EvtChar2, 0);
  EXPECT_TRUE(same_record(win32_dcb(line), dcb));

  // Rates the port driver keeps as index codes read as bits per second; a code that names no rate
  // stays as it is.
  for (const auto& [code, rate] : {std::pair<ULONG, ULONG>{0xFF10, 110}, {0xFF16, 9600}, {0xFF1B, 38400},
                                   {0xFF20, 115200}, {0xFF19, 0xFF19}}) {
    // Only BaudRate is set, so each code's conversion is seen on its own; 0xFF19 names no rate and
    // must pass through unchanged.
    _DCB coded{};
    coded.BaudRate = code;
    EXPECT_EQ(win32_dcb(coded).BaudRate, rate) << std::hex << code;
  }
}

}  // namespace
