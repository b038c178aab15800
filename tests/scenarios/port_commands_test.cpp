// The COM port and adapter commands of krlbay: what they refuse, and how their results read.
#include <gtest/gtest.h>

#include <string>

#include "tests/scenarios/krlbay_fixture.h"

namespace {

using namespace krlbay_test;

// Reuses KrlbayTest's own folder for each test and its runner, with nothing added.
class PortCommandsTest : public KrlbayTest {};

// Each script must end with status 2 and nothing on standard error, and its last output line must
// start with the message given.
TEST_F(PortCommandsTest, BadLinesAreScriptErrors) {
  const std::string plugged = "plug serial portnumber=5\n";
  const std::string opened = plugged + "createport COM5\nopen COM5\n";
  struct Case {
    std::string script;
    std::string message;  // what the error line starts with
  };
  const Case cases[] = {
      {"getcommstate\n", "error line 1: getcommstate needs an open port (open NAME first)"},
      {"close\n", "error line 1: close needs an open port (open NAME first)"},
      {plugged + "open COM5\nevents\n", "error line 3: events needs an open port (open NAME first)"},
      {opened + "deleteall\nnotify on\n", "error line 5: notify needs an open port (open NAME first)"},
      // A failed re-creation frees the port object that the session opened.
      {opened + "close\ncreateport COM9\nsetcommstate baud=9600\n",
       "error line 6: setcommstate needs an open port (open NAME first)"},
      {opened + "createport COM5\n", "error line 4: the port object is open as COM5 (close it before createport)"},
      {"deleteall\n", "error line 1: there is no port object to delete (createport makes one)"},
      {"field LCR\n", "error line 1: there is no port object (createport makes one)"},
      {"field lcr\n", "error line 1: no port field 'lcr' (one of: m_iobase m_irq "},
      {"open\n", "error line 1: missing port name"},
      {"open \"\"\n", "error line 1: an empty port name"},
      {"createport COM5 irq=0x100000000\n", "error line 1: number '0x100000000' is too large (at most 4294967295)"},
      {"setcommstate baud=fast\n", "error line 1: bad number 'fast' (write it in decimal or as 0x hex)"},
      {"setcommstate bytesize=256\n", "error line 1: number '256' is too large (at most 255)"},
      {"setcommstate speed=9600\n", "error line 1: unknown option 'speed='"},
      {"eventmask\n", "error line 1: missing event mask"},
      {"events 3\n", "error line 1: unexpected argument '3'"},
      {"notify maybe\n", "error line 1: unknown notify setting 'maybe' (one of: on, off)"},
      {"readcallback\n", "error line 1: missing trigger (a number, or off)"},
      {"writecallback never\n", "error line 1: bad number 'never' (write it in decimal or as 0x hex)"},
      {"adapter s1 requests\n", "error line 1: no adapter named 's1' is plugged"},
      {plugged + "adapter s1 reset\n", "error line 2: unknown adapter action 'reset' (one of: requests, message, fail)"},
      {plugged + "adapter s1\n", "error line 2: missing adapter action"},
      {plugged + "adapter s1 message\n", "error line 2: missing message type"},
      {plugged + "adapter s1 message 1 byte=256\n", "error line 2: number '256' is too large (at most 255)"},
      {plugged + "line s1 lines\n", "error line 2: missing modem status"},
      {plugged + "line s1 lines 0x100\n", "error line 2: number '0x100' is too large (at most 255)"},
      {plugged + "line s1 wiggle\n",
       "error line 2: unknown line action 'wiggle' (one of: send, recv, lines, plug, flow)"},
      // the data path's port functions
      {"setup\n", "error line 1: setup needs an open port (open NAME first)"},
      {"read 4\n", "error line 1: read needs an open port (open NAME first)"},
      {"escape 200\n", "error line 1: escape needs an open port (open NAME first)"},
      {opened + "timeouts readconst=5\nclose\ndeleteall\ntimeouts readconst=5\n",
       "error line 7: timeouts needs an open port (open NAME first)"},
      {"setup rx=16 rxbuf=16\n", "error line 1: rx= and rxbuf= both give the receive queue (give one of them)"},
      {"setup txbuf=0\n", "error line 1: a client's transmit queue needs at least one byte"},
      {"setup rx=1048577\n", "error line 1: number '1048577' is too large (at most 1048576)"},
      {"setup rxqueue=16\n", "error line 1: unknown option 'rxqueue='"},
      {"timeouts readmult=slow\n", "error line 1: bad number 'slow' (write it in decimal or as 0x hex)"},
      {"timeouts readtotal=1\n", "error line 1: unknown option 'readtotal='"},
      {"write\n", "error line 1: missing data to write"},
      {"read\n", "error line 1: missing byte count"},
      {"read 1048577\n", "error line 1: number '1048577' is too large (at most 1048576)"},
      {"transmitchar 256\n", "error line 1: number '256' is too large (at most 255)"},
      {"purge\n", "error line 1: missing queue (0 transmit, 1 receive)"},
      {"purge 2\n", "error line 1: number '2' is too large (at most 1)"},
      {"clearerror 1\n", "error line 1: unexpected argument '1'"},
      {"escape\n", "error line 1: missing escape code"},
      {"escape 19 in=0x1000\n", "error line 1: escape 19 takes no in= (it gives the driver the address of"},
      {"escape 200 in=0x100000000\n", "error line 1: number '0x100000000' is too large (at most 4294967295)"},
      // the adapter's failures
      {plugged + "adapter s1 fail\n", "error line 2: missing pipe"},
      {plugged + "adapter s1 fail bulk\n", "error line 2: unknown pipe 'bulk' (one of: in, out, int, requests)"},
      {plugged + "adapter s1 fail in status=broken\n",
       "error line 2: unknown failure 'broken' (one of: stall, error, never)"},
      {plugged + "adapter s1 fail int count=-1\n", "error line 2: bad number '-1'"},
      // the line and its plugs
      {"line s1 recv\n", "error line 1: no adapter named 's1' is plugged"},
      {plugged + "line s1 send\n", "error line 2: missing data to send"},
      {plugged + "line s1 recv within=soon\n", "error line 2: bad duration 'soon'"},
      {plugged + "line s1 flow maybe\n", "error line 2: unknown flow setting 'maybe' (one of: on, off)"},
      {plugged + "line s1 plug\n", "error line 2: missing plug"},
      {plugged + "line s1 plug cable\n", "error line 2: unknown plug 'cable' (one of: loopback, none, peer, nullmodem)"},
      {plugged + "line s1 plug nullmodem\n", "error line 2: missing adapter at the cable's other end"},
      {plugged + "line s1 plug nullmodem s9\n", "error line 2: no adapter named 's9' is plugged"},
      {plugged + "line s1 plug nullmodem s1\n",
       "error line 2: a null-modem cable joins two adapters, not s1 to itself"},
      {plugged + "line s1 plug loopback s2\n", "error line 2: unexpected argument 's2'"},
      {plugged + "line s1 plug loopback\nline s1 send \"x\"\n",
       "error line 3: line s1 send needs the scripted peer on the line, which has a loopback plug "
       "(line s1 plug peer puts it back)"},
      {plugged + "line s1 plug none\nline s1 lines 0x10\n",
       "error line 3: line s1 lines needs the scripted peer on the line, which has nothing plugged in"},
      {plugged + "plug serial\nline s2 plug nullmodem s1\nline s1 flow off\n",
       "error line 4: line s1 flow needs the scripted peer on the line, which has a null-modem cable to s2"},
      // Plugging into one end of a cable pulls the whole cable: the far end is left empty.
      {plugged + "plug serial\nline s1 plug nullmodem s2\nline s1 plug peer\nline s1 recv\nline s2 recv\n",
       "error line 6: line s2 recv needs the scripted peer on the line, which has nothing plugged in"},
  };
  // SCOPED_TRACE labels each failure with the script that caused it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const Outcome o = run(c.script);
    EXPECT_EQ(o.status, 2);
    // Only the last line is checked, because the commands before the failing line print their own
    // results first.
    EXPECT_EQ(last_line(o.out).substr(0, c.message.size()), c.message) << o.out;
    EXPECT_EQ(o.err, "");
  }
}

// Runs the script with status 0 and compares the whole output exactly. baud=0xFF20 reads back as
// 65312, and the characters stay as 0x91 and 0x93. baud=115201 is refused with error=-12, and
// dwLastError holds the same value as a 32-bit word: 2^32 − 12 = 0xfffffff4. A second "adapter s1
// requests" prints nothing, because the first one already listed the requests. Each close prints
// 1, including a second close in a row.
TEST_F(PortCommandsTest, ResultsShowNumbersAsDocumented) {
  // Counts and settings in decimal, flags and characters in short hex, negative errors with their
  // sign (and as bits in the field), the event word in eight digits, request data as it went.
  const Outcome o = run(R"(plug serial portnumber=5
createport COM5 iobase=0x3f8 irq=4 devnode=0x12345678
field m_devnode
open COM5
setcommstate baud=0xFF20 bytesize=5 parity=3 stopbits=2 xonchar=0x91 xoffchar=0x93
getcommstate
adapter s1 requests
adapter s1 requests
field LCR
setcommstate baud=115201
field dwLastError
events clear=0xffffffff
notifications
close
close
)");
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.out, R"(plug: s1 \Device\COMPORT001
createport: ok
field: m_devnode=0x12345678
open: ok
setcommstate: 1
getcommstate: baud=65312 bitmask=0x40001 xonlim=4294967295 xofflim=4294967295 bytesize=5 parity=3 stopbits=2 xonchar=0x91 xoffchar=0x93
adapter: 7=2C 5=01000000 10=0B 2<00
adapter: 
field: LCR=0x2c
setcommstate: 0 error=-12
field: dwLastError=0xfffffff4
events: 0x00000000
notifications: 
close: 1
close: 1
)");
}

}  // namespace
