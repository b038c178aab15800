// Data through the COM port and the adapter's line, as krlbay scripts drive it: what each data-path
// command prints, and bytes that cross the line at the line's own pace.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/scenarios/krlbay_fixture.h"

namespace {

using namespace krlbay_test;

class DataPathTest : public KrlbayTest {};

// As the serial stack opens a port: the queues first, then the line settings.
std::string opened_at_9600(const std::string& setup) {
  return "plug serial portnumber=5\ncreateport COM5\nopen COM5\n" + setup +
         "\nsetcommstate baud=9600 bytesize=8 parity=0 stopbits=0\n";
}
const std::string kOpenedAt9600 = R"(plug: s1 \Device\COMPORT001
createport: ok
open: ok
setup: 1
setcommstate: 1
)";

// The numbers after "KEY=" in the output, in order.
std::vector<std::int64_t> values_of(const std::string& out, const std::string& key) {
  std::vector<std::int64_t> values;
  const std::string marker = key + "=";
  for (std::size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1)) {
    const bool starts_word = at == 0 || !(std::isalnum(static_cast<unsigned char>(out[at - 1])) || out[at - 1] == '_');
    const std::size_t number = at + marker.size();
    if (starts_word && number < out.size() && std::isdigit(static_cast<unsigned char>(out[number])))
      values.push_back(std::stoll(out.substr(number), nullptr, 0));
  }
  return values;
}

TEST_F(DataPathTest, EachCommandPrintsItsResult) {
  const Outcome o = run(opened_at_9600("setup rx=256") + R"(properties
queuestatus
geterror
clearerror
timeouts readconst=50 writeconst=200
field ReadTotalTimeoutConstant
timeouts readmult=2
field ReadTotalTimeoutConstant
field ReadTotalTimeoutMultiplier
write "hello"
line s1 recv within=100ms
line s1 send "abc"
read 10
escape 200
line s1 send "Z"
line s1 recv within=20ms
escape 200
queuestatus
escape 9
transmitchar 0x41
line s1 recv within=50ms
line s1 lines 0x30
modemstatus
modemstatus
purge 1
queuestatus
purge 0
close
)");
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.out, kOpenedAt9600 + R"(properties: 1 maxbaud=0x10000000 capabilities=0xdb settableparams=0x3f settablebaud=0x1000ffff data=0xf stopparity=0x1f07 tx=4096 rx=256
queuestatus: 1 bitmask=0x0 inque=0 outque=0
geterror: 1 error=0x0
clearerror: 1 error=0x0 inque=0 outque=0
timeouts: ok
field: ReadTotalTimeoutConstant=0x32
timeouts: ok
field: ReadTotalTimeoutConstant=0x32
field: ReadTotalTimeoutMultiplier=0x2
write: 1 count=5
line: count=5 data=hex:68656C6C6F
line: ok
read: 1 count=3 data=hex:616263
escape: 0 error=0
line: ok
line: count=0 data=hex:
escape: 1 out=0x5a
queuestatus: 1 bitmask=0x0 inque=1 outque=0
escape: 0 error=-20
transmitchar: 1
line: count=1 data=hex:41
line: ok
modemstatus: 1 status=0x33
modemstatus: 1 status=0x30
purge: 1
queuestatus: 1 bitmask=0x0 inque=0 outque=0
purge: 1
close: 1
)");
}

// A full transmit queue: the write queues what fits and leaves an error for the next read (or
// clearerror); the next write takes an error left by a write.  The adapter holds output meanwhile.
TEST_F(DataPathTest, AFullTransmitQueueLeavesAnError) {
  const Outcome o = run(opened_at_9600("setup rx=256 txbuf=8") + R"(adapter s1 message 1
line s1 recv within=10ms
write "0123456789"
read 1
geterror
clearerror
read 1
write "x"
adapter s1 message 2
line s1 recv within=300ms
write "y"
write "z"
line s1 recv within=100ms
)");
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.out, kOpenedAt9600 + R"(adapter: ok
line: count=0 data=hex:
write: 1 count=8
read: 0 error=0x100
geterror: 1 error=0x100
clearerror: 1 error=0x100 inque=0 outque=8
read: 1 count=0 data=hex:
write: 1 count=0
adapter: ok
line: count=8 data=hex:3031323334353637
write: 1 count=0
write: 1 count=1
line: count=1 data=hex:7A
)");
}

// Characters leave the adapter one character time apart: ten bits each at 8N1, eleven at 7E2.
TEST_F(DataPathTest, WrittenBytesLeaveAtTheLinesPace) {
  struct Case {
    std::string settings;
    int baud;
    int bits;
  };
  const Case cases[] = {{"baud=9600 bytesize=8 parity=0 stopbits=0", 9600, 10},
                        {"baud=19200 bytesize=7 parity=2 stopbits=2", 19200, 11}};
  std::string text;
  for (int i = 0; i < 100; ++i) text += static_cast<char>('A' + i % 26);
  std::string hex;
  for (char c : text) {
    static const char kDigits[] = "0123456789ABCDEF";
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[c & 0xF];
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    const Outcome o = run("plug serial portnumber=5\ncreateport COM5\nopen COM5\nsetup rx=4096\nsetcommstate " +
                          c.settings + "\nsleep 0ms\nwrite \"" + text +
                          "\"\nsleep 30ms\nline s1 recv\nline s1 recv within=1s\nsleep 0ms\n");
    ASSERT_EQ(o.status, 0) << o.out;
    const std::vector<std::int64_t> t = values_of(o.out, "t");
    const std::vector<std::int64_t> counts = values_of(o.out, "count");
    ASSERT_EQ(t.size(), 3u);
    ASSERT_EQ(counts.size(), 3u);  // write, and the two receives
    const double character_ms = 1000.0 * c.bits / c.baud;
    // After 30 ms only the characters that had time to cross are there, all but at most a couple
    // of USB frames' worth.
    EXPECT_LE(counts[1], static_cast<std::int64_t>(30 / character_ms)) << o.out;
    EXPECT_GE(counts[1], static_cast<std::int64_t>(25 / character_ms)) << o.out;
    EXPECT_EQ(counts[1] + counts[2], 100) << o.out;
    EXPECT_NE(o.out.find("data=hex:" + hex.substr(0, 2 * counts[1]) + "\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("data=hex:" + hex.substr(2 * counts[1]) + "\n"), std::string::npos) << o.out;
    // The last character ends after 100 character times; recv then waits out 10 ms of quiet.
    const double elapsed = static_cast<double>(t[2] - t[0]);
    EXPECT_GE(elapsed, 100 * character_ms + 10) << o.out;
    EXPECT_LE(elapsed, 100 * character_ms + 10 + 10) << o.out;
  }
}

TEST_F(DataPathTest, BytesFromThePeerOrALoopbackPlugAreRead) {
  const Outcome from_peer = run(opened_at_9600("setup rx=256") + R"(timeouts readconst=100
line s1 send hex:00FF0D0A41
read 16
line s1 send "more"
read 2
read 2
)");
  EXPECT_EQ(from_peer.status, 0) << from_peer.out;
  EXPECT_EQ(from_peer.out, kOpenedAt9600 + R"(timeouts: ok
line: ok
read: 1 count=5 data=hex:00FF0D0A41
line: ok
read: 1 count=2 data=hex:6D6F
read: 1 count=2 data=hex:7265
)");

  const Outcome looped = run(opened_at_9600("setup rx=256") + R"(line s1 plug loopback
timeouts readconst=100
write "ping"
read 16
line s1 plug none
write "lost"
read 16
)");
  EXPECT_EQ(looped.status, 0) << looped.out;
  EXPECT_EQ(looped.out, kOpenedAt9600 + R"(line: ok
timeouts: ok
write: 1 count=4
read: 1 count=4 data=hex:70696E67
line: ok
write: 1 count=4
read: 1 count=0 data=hex:
)");
}

// A reader that falls behind: past the XOFF point the port sends XOFF and the peer stops; once the
// queue is read empty the port sends XON and the rest comes, nothing lost.  A peer that ignores
// flow control keeps sending.
TEST_F(DataPathTest, XoffStopsThePeerAndXonLetsItGoOn) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += static_cast<char>('a' + i % 26);
  // With the flow limits taken (the driver's own 256 and 2304), XOFF is due at 4096 - 2304 bytes.
  const std::string limits = "setcommstate xonlim=256 xofflim=2304\n";
  const std::string script = opened_at_9600("setup rx=4096") + limits + R"(line s1 send ")" + text + R"("
sleep 3500ms
line s1 recv
field QInCount
sleep 1s
field QInCount
read 4096
line s1 recv within=500ms
sleep 3s
read 4096
read 4096
)";
  const Outcome o = run(script);
  ASSERT_EQ(o.status, 0) << o.out;
  const std::vector<std::int64_t> waiting = values_of(o.out, "QInCount");
  const std::vector<std::int64_t> counts = values_of(o.out, "count");
  ASSERT_EQ(waiting.size(), 2u);
  ASSERT_EQ(counts.size(), 5u);  // recv, read, recv, read, read
  EXPECT_EQ(o.out.find("line: count=1 data=hex:13\n"), o.out.find("line: count=")) << o.out;
  // Stopped past 4096 - 2304 bytes, within what the kick tick lets through, and stays stopped.
  EXPECT_GE(waiting[0], 1792);
  EXPECT_LT(waiting[0], 1792 + 150);
  EXPECT_EQ(waiting[1], waiting[0]);
  EXPECT_EQ(counts[1], waiting[0]);
  EXPECT_NE(o.out.find("line: count=1 data=hex:11\n"), std::string::npos) << o.out;
  EXPECT_EQ(counts[1] + counts[3] + counts[4], 3000) << o.out;

  const Outcome ignored = run(opened_at_9600("setup rx=4096") + limits + "line s1 flow off\nline s1 send \"" + text +
                              "\"\nsleep 3500ms\nline s1 recv\nfield QInCount\n");
  ASSERT_EQ(ignored.status, 0) << ignored.out;
  EXPECT_NE(ignored.out.find("line: count=1 data=hex:13\n"), std::string::npos) << ignored.out;
  EXPECT_EQ(values_of(ignored.out, "QInCount"), std::vector<std::int64_t>{3000}) << ignored.out;
}

// Queues of the script's own: the driver fills and drains them in place, around the ring's end.
TEST_F(DataPathTest, ClientQueuesCarryDataAcrossTheirEnds) {
  const Outcome o = run(opened_at_9600("setup rxbuf=8 txbuf=8") + R"(properties
timeouts readconst=50 writeconst=100
line s1 send "abcdef"
read 6
write "012345"
line s1 recv within=100ms
line s1 send "ghijkl"
read 6
write "6789AB"
line s1 recv within=100ms
)");
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.out, kOpenedAt9600 + R"(properties: 1 maxbaud=0x10000000 capabilities=0xdb settableparams=0x3f settablebaud=0x1000ffff data=0xf stopparity=0x1f07 tx=8 rx=8
timeouts: ok
line: ok
read: 1 count=6 data=hex:616263646566
write: 1 count=6
line: count=6 data=hex:303132333435
line: ok
read: 1 count=6 data=hex:6768696A6B6C
write: 1 count=6
line: count=6 data=hex:363738394142
)");
}

// Escape 19 points the receive pump at the runner's own word, which then holds the time (in
// milliseconds of the system clock) that data last came in.
TEST_F(DataPathTest, TheReceiveTimeWordFollowsArrivingData) {
  const Outcome o = run(opened_at_9600("setup rx=256") + R"(field rxtime
escape 19
sleep 0ms
line s1 send "x"
line s1 recv within=50ms
field rxtime
sleep 1s
line s1 send "y"
line s1 recv within=50ms
field rxtime
)");
  ASSERT_EQ(o.status, 0) << o.out;
  const std::vector<std::int64_t> t = values_of(o.out, "t");
  const std::vector<std::int64_t> rxtime = values_of(o.out, "rxtime");
  ASSERT_EQ(t.size(), 2u);
  ASSERT_EQ(rxtime.size(), 3u);
  EXPECT_EQ(rxtime[0], 0);
  EXPECT_NE(o.out.find("escape: 1 out=0x0\n"), std::string::npos) << o.out;
  EXPECT_NE(rxtime[1], 0) << o.out;
  // Each byte needs a character time to cross, and the pump sees it within a few frames.
  const std::int64_t apart = rxtime[2] - rxtime[1];
  EXPECT_GE(apart, t[1] - t[0] - 5) << o.out;
  EXPECT_LE(apart, t[1] - t[0] + 5) << o.out;
}

// A transfer the adapter fails is sent again once the pipe is reset; the pump goes on.
TEST_F(DataPathTest, AFailedTransferIsSentAgain) {
  const Outcome o = run(opened_at_9600("setup rx=256") + R"(adapter s1 fail out status=error
write "x"
line s1 recv within=300ms
write "y"
line s1 recv within=300ms
adapter s1 fail in status=never count=0
adapter s1 fail int count=0
)");
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.out, kOpenedAt9600 + R"(adapter: ok
write: 1 count=1
line: count=1 data=hex:78
write: 1 count=1
line: count=1 data=hex:79
adapter: ok
adapter: ok
)");
}

}  // namespace
