// The printer-bridge and printer commands of krlbay: what they refuse, and how their results read.
#include <gtest/gtest.h>

#include <string>

#include "tests/scenarios/krlbay_fixture.h"

namespace {

using namespace krlbay_test;

class PrinterCommandsTest : public KrlbayTest {};

TEST_F(PrinterCommandsTest, BadLinesAreScriptErrors) {
  const std::string plugged = "plug bridge\n";
  const ScriptErrorCase cases[] = {
      {"plug bridge printer=maybe\n", "error line 1: unknown printer 'maybe' (one of: on, off, none)"},
      {"plug bridge instance=A\\B\n", "error line 1: an instance name has no '\\'"},
      {"plug bridge as=\"\"\n", "error line 1: an empty bridge name"},
      {"plug bridge speed=9\n", "error line 1: unknown option 'speed='"},
      {plugged + "plug bridge as=p1\n", "error line 2: a device named 'p1' is already plugged"},
      {plugged + "plug serial as=p1\n", "error line 2: a device named p1 is plugged"},
      {"bridge p1 regs\n", "error line 1: no bridge named 'p1' is plugged"},
      {plugged + "bridge p1\n", "error line 2: missing bridge action"},
      {plugged + "bridge p1 poke\n", "error line 2: unknown bridge action 'poke' (one of: regs, requests, fail)"},
      {plugged + "bridge p1 fail bulk\n", "error line 2: unknown pipe 'bulk' (one of: in, out, int, control)"},
      {plugged + "bridge p1 fail out status=late\n",
       "error line 2: unknown failure 'late' (one of: stall, error, never)"},
      {plugged + "bridge p1 regs now\n", "error line 2: unexpected argument 'now'"},
      {"printer p1 output\n", "error line 1: no bridge named 'p1' is plugged"},
      {"plug bridge printer=none\nprinter p1 set offline\n",
       "error line 2: bridge 'p1' has no printer on its cable (plugged with printer=none)"},
      {plugged + "printer p1 set sleepy\n",
       "error line 2: unknown printer state 'sleepy' (one of: online, offline, paper-out, paper-in, error, ok, off, "
       "on)"},
      {plugged + "printer p1 id\n", "error line 2: missing device ID (text, or none)"},
      {plugged + "printer p1 speed\n", "error line 2: missing bytes per second"},
      {plugged + "printer p1 speed 1000 buffer=0\n", "error line 2: a printer's buffer holds at least one byte"},
      {plugged + "printer p1 output within=later\n", "error line 2: bad duration 'later'"},
      {plugged + "unplug p1\nprinter p1 output\n", "error line 3: no bridge named 'p1' is plugged"},
      {plugged + "pnp p1 eject\n", "error line 2: unknown pnp request 'eject'"},
      {plugged + "printer p1 respond fast\n",
       "error line 2: unknown answer speed 'fast' (one of: normal, slow, never, refuse-ecp)"},
      {plugged + "printer p1 reply\n", "error line 2: missing data to reply"},
  };
  expect_script_errors(cases);
}

TEST_F(PrinterCommandsTest, ResultsReadAsDocumented) {
  const Outcome o = run(R"(plug bridge
plug bridge as=lab instance=LAB printer=off id=none
ioctl lab 0x221808 out=1
printer lab set on
ioctl lab 0x221808 out=1
ioctl lab 0x221804 out=8
printer lab id "MFG:X;"
ioctl lab 0x221804 out=8
bridge lab requests
bridge lab requests
printer p1 set error
bridge p1 regs
printer p1 set ok
bridge p1 fail control count=1
ioctl p1 0x221808 out=1
ioctl p1 0x221808 out=1
printer p1 output within=5ms
printer p1 lines
printer p1 respond never
pnp lab stop
unplug lab
plug bridge
)");
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.out, R"(plug: p1 \Device\KRLLPT1
plug: lab \Device\KRLLPT2
ioctl: status=0x00000000 info=1 out=hex:00
printer: ok
ioctl: status=0x00000000 info=1 out=hex:18
ioctl: status=0x00000000 info=0 out=hex:
printer: ok
ioctl: status=0x00000000 info=6 out=hex:4D46473A583B
bridge: c1<00 c1<18 c0<0000 c0<00084D46473A583B
bridge: 
printer: ok
bridge: status=0x50 control=0xcc ecr=0x3 bcr=0x3 data=0x0 alt=2
printer: ok
bridge: ok
ioctl: status=0xc0000001 info=0 out=hex:
ioctl: status=0x00000000 info=1 out=hex:18
printer: count=0 crc32=0x00000000 data=hex:
printer: status=0xd8 phase=compat channel=0
printer: ok
pnp: status=0x00000000
unplug: ok
plug: p2 \Device\KRLLPT2
)");
}

// A program's handle on KRLLPT1 through the dev commands: one handle per device, the printer-class
// and register controls (the driver reads the registers before it returns, so even the overlapped
// one ends at once; a device ID asked into 4 bytes gets what fits, its whole length reported), a
// write that reaches the printer, one held off by paper out and cancelled (its count is what the
// bridge took), a read that nothing answers cancelled, a zero-byte write, and after an unplug the
// open handle's requests refused until it is closed.
TEST_F(PrinterCommandsTest, DevHandlesOnKrllpt1) {
  const Outcome o = run(R"(plug bridge
dev open KRLLPT1
dev open KRLLPT1 as=second
dev open KRLLPT9
dev ioctl h1 0x221808 out=1
dev ioctl h1 0x221C04 in=hex:0100 out=8
dev ioctl h1 0x221C04 out=8
dev ioctl h1 0x221804 out=4
dev write h1 "hello, printer"
dev wait h1 write within=1s
printer p1 output within=100ms
printer p1 set paper-out
dev write h1 random:5000
dev wait h1 write within=100ms
dev ioctl h1 0x221C04 in=hex:0100 out=8 async
dev wait h1 ioctl within=10ms
dev cancel h1
dev wait h1 write within=100ms
printer p1 output
dev read h1 4
dev wait h1 read within=10ms
dev cancel h1
dev wait h1 read within=1ms
dev write h1 ""
dev close h1
dev open KRLLPT1
unplug p1
dev write h2 "x"
dev ioctl h2 0x221808 out=1
dev close h2
dev open KRLLPT1
)");
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.out, R"(plug: p1 \Device\KRLLPT1
dev: h1
dev: error=317 status=0xf000000e
dev: error=2 status=0xc0000034
dev: status=0x00000000 info=1 out=hex:18
dev: status=0x00000000 info=7 out=hex:D8CC0303000000
dev: status=0xc000000d error=87 info=0 out=hex:
dev: status=0x00000000 info=29 out=hex:4D46473A
dev: pending
dev: status=0x00000000 info=14
printer: count=14 crc32=0xa70a4e6c data=hex:68656C6C6F2C207072696E746572
printer: ok
dev: pending
dev: pending
dev: status=0x00000000 info=7 out=hex:30CC0203000000
dev: status=0x00000000 info=7 out=hex:30CC0203000000
dev: ok
dev: status=0xc0000120 info=4096
printer: count=0 crc32=0x00000000 data=hex:
dev: pending
dev: pending
dev: ok
dev: status=0xc0000120 info=0 data=hex:
dev: status=0x00000000 info=0
dev: ok
dev: h2
unplug: ok
dev: error=317 status=0xf000000b
dev: status=0xf000000b error=317 info=0 out=hex:
dev: ok
dev: error=2 status=0xc0000034
)");
}

// A restart with a handle open on KRLLPT1 and a read outstanding: the read ends with the device
// gone, the bridge is started again, the old handle's requests are refused, and a handle opened
// afresh prints.
TEST_F(PrinterCommandsTest, ARebootStartsTheBridgeAgain) {
  const Outcome o = run(R"(plug bridge
dev open KRLLPT1
dev read h1 4
reboot
dev wait h1 read within=10ms
dev write h1 "x"
dev close h1
dev open KRLLPT1
dev write h2 "after"
dev wait h2 write within=100ms
printer p1 output within=10ms
)");
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.out, R"(plug: p1 \Device\KRLLPT1
dev: h1
dev: pending
reboot: ok
dev: status=0xc000009d info=0 data=hex:
dev: error=317 status=0xf000000b
dev: ok
dev: h2
dev: pending
dev: status=0x00000000 info=5
printer: count=5 crc32=0x89444e41 data=hex:6166746572
)");
}

}  // namespace
