// The stream command end to end: the COM port's data path at line speed over a null-modem cable,
// flow control that keeps a slow reader whole, and a loss that is reported, never silent.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/scenarios/krlbay_fixture.h"

namespace {

using namespace krlbay_test;

// The 8N1 line at 115200 baud carries 11520 characters a second; a stream must reach 95% of it.
constexpr std::uint64_t kLineSpeedFloor = 11520 * 95 / 100;

// The number after "KEY=" in `line` (decimal, or hex after 0x).
std::uint64_t field(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) {
    ADD_FAILURE() << "no " << key << "= in: " << line;
    return 0;
  }
  return std::stoull(line.substr(at + key.size() + 2), nullptr, 0);
}

// The result line of the script's first command with this word.
std::string result_of(const std::string& out, const std::string& word) {
  const std::size_t at = out.find(word + ": ");
  if (at == std::string::npos) return "";
  return out.substr(at, out.find('\n', at) - at);
}

const std::string kNullModem =
    "plug serial portnumber=5\n"
    "plug serial portnumber=6\n"
    "line s1 plug nullmodem s2\n"
    "createport COM5\n"
    "open COM5\n"
    "setup rx=4096\n"
    "setcommstate baud=115200 bytesize=8 parity=0 stopbits=0\n";

// The driver's flow-control limits act once SetCommState has taken them, its XOFF point once it
// knows the receive queue's size then.
const std::string kPeerWithFlowLimits =
    "plug serial portnumber=5\n"
    "createport COM5\n"
    "open COM5\n"
    "setup rx=4096\n"
    "setcommstate baud=115200 bytesize=8 parity=0 stopbits=0 xonlim=256 xofflim=2304\n";

class StreamTest : public KrlbayTest {};

TEST_F(StreamTest, AMegabyteEachWayOverANullModemCableAtLineSpeed) {
  const Outcome o = run(kNullModem +
                        "stream s1 bytes=1048576 => lost=0 corrupt=0\n"
                        // The host at the far end gave its adapter the port's framing.
                        "adapter s2 requests => 5=01000000 7=03 10=0B\n");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const std::string line = result_of(o.out, "stream");
  EXPECT_GE(field(line, "out"), kLineSpeedFloor) << line;
  EXPECT_GE(field(line, "in"), kLineSpeedFloor) << line;
  EXPECT_EQ(field(line, "errors"), 0U) << line;
}

TEST_F(StreamTest, TheFarEndOfTheCableTakesTheFramingOfThePort) {
  std::string script = kNullModem;
  script.replace(script.find("baud=115200 bytesize=8 parity=0 stopbits=0"), 42, "baud=57600 bytesize=8 parity=2 stopbits=2");
  const Outcome o = run(script +
                        "stream s1 bytes=8192 => lost=0 corrupt=0\n"
                        "adapter s2 requests => 5=02000000 7=1F 10=0B\n");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
}

TEST_F(StreamTest, StartsCleanAndKeepsASmallTransmitQueueBusy) {
  const auto with_queues = [](std::string script, const std::string& setup) {
    return script.replace(script.find("setup rx=4096\n"), 14, setup);
  };
  // Each leaves bytes on their way before the stream: written and not yet sent, or on their way in.
  const std::string leftovers = "write random:3000\nsleep 5ms\n";
  struct Case {
    const char* what;
    std::string script;
  };
  const Case cases[] = {
      {"a driver queue of 100 bytes", with_queues(kNullModem, "setup rx=4096 tx=100\n") + leftovers},
      {"a client queue of 100 bytes", with_queues(kNullModem, "setup rx=4096 txbuf=100\n") + leftovers},
      {"a peer with bytes still to send", kPeerWithFlowLimits + leftovers + "line s1 send random:3000\nsleep 10ms\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = run(c.script + "stream s1 bytes=16384 => lost=0 corrupt=0\n");
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    const std::string line = result_of(o.out, "stream");
    EXPECT_GE(field(line, "out"), kLineSpeedFloor) << line;
    EXPECT_EQ(field(line, "errors"), 0U) << line;
  }
}

TEST_F(StreamTest, BytesTheTimeLimitKeptFromLeavingAreUnsentNotLost) {
  // A one-byte queue moves one byte a USB frame, a tenth of the line: the limit comes first.
  std::string script = kNullModem;
  script.replace(script.find("setup rx=4096\n"), 14, "setup rx=4096 txbuf=1\n");
  const Outcome o = run(script + "stream s1 bytes=16384 => lost=0 corrupt=0\n");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const std::string line = result_of(o.out, "stream");
  EXPECT_GT(field(line, "unsent"), 0U) << line;
  EXPECT_EQ(field(line, "errors"), 0U) << line;
}

TEST_F(StreamTest, FlowControlHoldsAPeerThatHonoursItForASlowReader) {
  // The reader takes 256 bytes every 100 ms: a fifth of what the line brings.
  const Outcome o = run(kPeerWithFlowLimits + "stream s1 bytes=32768 chunk=256 readpause=100ms => lost=0 corrupt=0\n");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const std::string line = result_of(o.out, "stream");
  EXPECT_LT(field(line, "in"), 2560U) << "the peer was held to the reader's pace: " << line;
  EXPECT_GE(field(line, "out"), kLineSpeedFloor) << line;
}

TEST_F(StreamTest, AReaderThatStopsWhileThePeerIgnoresFlowControlLosesDataAndIsToldSo) {
  const Outcome o = run(kPeerWithFlowLimits +
                        "line s1 flow off\n"
                        "stream s1 bytes=16384 readstall=3s => corrupt=0\n"
                        // Without any reader the overflow waits as the port's error until a client asks.
                        "line s1 send random:8192\n"
                        "sleep 2s\n"
                        "geterror\n"
                        "clearerror\n"
                        "geterror\n");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const std::string stream = result_of(o.out, "stream");
  EXPECT_GT(field(stream, "lost"), 0U) << stream;
  EXPECT_EQ(field(stream, "errors") & 0x1, 0x1U) << "CE_RXOVER: " << stream;

  const std::size_t first_get = o.out.find("geterror: ");
  const std::string got = result_of(o.out.substr(first_get), "geterror");
  const std::string cleared = result_of(o.out, "clearerror");
  const std::string after = result_of(o.out.substr(o.out.find("geterror: ", first_get + 1)), "geterror");
  // GetError shows the almost-full bits the receive path left in the last error; ClearError hands
  // those out together with the pending CE_RXOVER.
  EXPECT_NE(field(got, "error"), 0U) << got;
  EXPECT_EQ(field(cleared, "error") & 0x1, 0x1U) << cleared;
  EXPECT_EQ(after, "geterror: 1 error=0x0");
}

TEST_F(StreamTest, WhatAStreamCannotRunOnIsAScriptError) {
  struct Case {
    std::string script;
    std::string message;  // what the error line starts with
  };
  const std::string opened = "plug serial portnumber=5\ncreateport COM5\nopen COM5\n";
  const std::string set = opened + "setcommstate baud=115200\n";
  const Case cases[] = {
      {"stream s1 bytes=10\n", "error line 1: stream needs an open port (open NAME first)"},
      {set + "stream s1\n", "error line 5: missing bytes=N"},
      {set + "stream s1 bytes=10 chunk=0\n", "error line 5: a chunk needs at least one byte"},
      {set + "stream s1 bytes=10 readpause=soon\n", "error line 5: bad duration 'soon'"},
      {set + "stream s1 bytes=10\n", "error line 5: the port COM5 has no queues yet (setup first)"},
      {set + "setup rx=4096\nstream s2 bytes=10\n", "error line 6: no adapter named s2"},
      {set + "plug serial\nsetup rx=4096\nstream s2 bytes=10\n",
       "error line 7: the port COM5 is on adapter 's1', not 's2'"},
      {opened + "setup rx=4096\nstream s1 bytes=10\n",
       "error line 5: the port's line has no baud rate yet (setcommstate first)"},
      {set + "setup rx=4096\nline s1 plug loopback\nstream s1 bytes=10\n",
       "error line 7: 's1' has a loopback plug in its line"},
      {set + "setup rx=4096\nline s1 plug none\nstream s1 bytes=10\n", "error line 7: nothing is plugged into 's1''s line"},
      {set + "setup rx=4096\nclose\nstream s1 bytes=10\n", "error line 7: stream needs an open port (COM5 is closed)"},
      {kNullModem + "adapter s2 fail in status=stall\nstream s1 bytes=1000\n",
       "error line 9: a transfer on adapter 's2' at the far end of the cable failed with USB status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const Outcome o = run(c.script);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(last_line(o.out).substr(0, c.message.size()), c.message) << o.out;
  }
}

}  // namespace
