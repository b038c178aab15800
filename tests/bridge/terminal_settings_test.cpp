/*
 * Checks the reading of a termios structure into TerminalSettings, and describe's text for it.
 * make_serial_defaults gives the starting termios. Each case changes the character size, parity,
 * stop bits, flow-control flags or output speed, and expects both the parsed fields and the text.
 * A speed code outside the standard rates makes terminal_settings return nothing.
 */
#include "app/bridge/terminal_settings.h"

#include <gtest/gtest.h>

namespace app {
namespace {

// Starting from a zeroed termios leaves every field that make_serial_defaults does not set at
// zero.
termios serial_defaults() {
  termios t{};
  make_serial_defaults(t);
  return t;
}

TEST(TerminalSettingsTest, ASerialDeviceStartsRawAt9600WithoutFlowControl) {
  const termios t = serial_defaults();
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  const auto s = terminal_settings(t);
  ASSERT_TRUE(s);
  // The defaults equal a default-constructed TerminalSettings, so the two must change together.
  EXPECT_EQ(*s, TerminalSettings{});
  EXPECT_EQ(describe(*s), "9600 baud 8N1, no flow control");
}

TEST(TerminalSettingsTest, WhatAProgramSetsIsReadBack) {
  struct Case {
    speed_t speed;
    tcflag_t cflag_on;
    tcflag_t iflag_on;
    TerminalSettings expected;
    const char* text;
  };
  // Fields run speed, data bits, parity letter, stop bits, then RTS/CTS, XON/XOFF on output and
  // XON/XOFF on input. For example, CS7|PARENB|PARODD|CSTOPB gives 7, 'O', 2 and "7O2". With five
  // data bits, CSTOPB is written as 1.5 stop bits while the field holds 2. CMSPAR gives 'M' with
  // PARODD and 'S' without it.
  const Case cases[] = {
      {B115200, CS8, 0, {115200, 8, 'N', 1, false, false, false}, "115200 baud 8N1, no flow control"},
      {B2400, CS7 | PARENB, 0, {2400, 7, 'E', 1, false, false, false}, "2400 baud 7E1, no flow control"},
      {B300, CS7 | PARENB | PARODD | CSTOPB, 0, {300, 7, 'O', 2, false, false, false}, "300 baud 7O2, no flow control"},
      {B1200, CS5 | CSTOPB, 0, {1200, 5, 'N', 2, false, false, false}, "1200 baud 5N1.5, no flow control"},
      {B9600, CS6 | PARENB | PARODD | CMSPAR, 0, {9600, 6, 'M', 1, false, false, false}, "9600 baud 6M1, no flow control"},
      {B9600, CS8 | PARENB | CMSPAR, 0, {9600, 8, 'S', 1, false, false, false}, "9600 baud 8S1, no flow control"},
      {B19200, CS8 | CRTSCTS, 0, {19200, 8, 'N', 1, true, false, false}, "19200 baud 8N1, RTS/CTS flow control"},
      {B57600, CS8, IXON | IXOFF, {57600, 8, 'N', 1, false, true, true}, "57600 baud 8N1, XON/XOFF flow control"},
      {B57600, CS8, IXON, {57600, 8, 'N', 1, false, true, false}, "57600 baud 8N1, XON/XOFF on output flow control"},
      {B0, CS8, 0, {0, 8, 'N', 1, false, false, false}, "hang-up (B0)"},
  };
  for (const Case& c : cases) {
    termios t = serial_defaults();
    // Only the CSIZE bits are cleared, so the other control bits from the defaults stay and the
    // case's bits are added to them.
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | c.cflag_on;
    t.c_iflag |= c.iflag_on;
    // Only the output speed is changed, and the expected speed follows it.
    cfsetospeed(&t, c.speed);
    const auto s = terminal_settings(t);
    ASSERT_TRUE(s) << c.text;
    EXPECT_EQ(*s, c.expected) << c.text;
    EXPECT_EQ(describe(*s), c.text);
  }
}

// With IXON on, the VSTART and VSTOP characters come back as xon and xoff instead of fixed values.
TEST(TerminalSettingsTest, OwnFlowControlCharactersAreKept) {
  termios t = serial_defaults();
  t.c_iflag |= IXON;
  t.c_cc[VSTART] = 'Q';
  t.c_cc[VSTOP] = 'S';
  const auto s = terminal_settings(t);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->xon, 'Q');
  EXPECT_EQ(s->xoff, 'S');
}

TEST(TerminalSettingsTest, ASpeedCodeNoLineHasIsRefused) {
  termios t = serial_defaults();
  // The kernel's code for a speed given as a number of its own (BOTHER), not one of the rates.
  constexpr tcflag_t kOtherSpeed = 0010000;
  // All CBAUD bits are cleared first, so the other speed code is the only one left.
  t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CBAUD)) | kOtherSpeed;
  EXPECT_FALSE(terminal_settings(t));
}

}  // namespace
}  // namespace app
