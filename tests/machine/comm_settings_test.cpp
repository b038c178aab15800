// The line settings, escapes, modem status, properties and time-outs of COM5, as the adapter's UART
// and the far end of its line see them.
#include <algorithm>
#include <functional>

#include "machine/machine.h"
#include "tests/machine/comm_fixture.h"

namespace comm_test {
namespace {

using vcomm::CommFile;

TEST_F(CommTest, LineSettingsReachTheUartAndReadBack) {
  const struct Case {
    _WIN32DCB dcb;
    // Stop bits count in halves: ONESTOPBIT shows as 2, ONE5STOPBITS as 3 and TWOSTOPBITS as 4.
    // Parity shows as one letter: N, E, O, M or S.
    devices::LineFormat format;
  } cases[] = {
      {line(9600), {9600, 8, 'N', 2}},
      {line(1200, 7, EVENPARITY, TWOSTOPBITS), {1200, 7, 'E', 4}},
      {line(300, 5, ODDPARITY, ONE5STOPBITS), {300, 5, 'O', 3}},
      {line(57600, 6, MARKPARITY, ONESTOPBIT), {57600, 6, 'M', 2}},
      {line(115200, 8, SPACEPARITY, TWOSTOPBITS), {115200, 8, 'S', 4}},
  };
  open_file();
  for (const Case& c : cases) {
    app([&] {
      SCOPED_TRACE(c.dcb.BaudRate);
      ASSERT_TRUE(file_->set_state(c.dcb));
      EXPECT_EQ(uart().format(), c.format);
      _WIN32DCB read{};
      ASSERT_TRUE(file_->get_state(read));
      EXPECT_EQ(read.BaudRate, c.dcb.BaudRate);
      EXPECT_EQ(read.ByteSize, c.dcb.ByteSize);
      EXPECT_EQ(read.Parity, c.dcb.Parity);
      EXPECT_EQ(read.StopBits, c.dcb.StopBits);
      // The port keeps its own flow-control limits, whatever the application asked for.
      EXPECT_EQ(read.XonLim, 256);
      EXPECT_EQ(read.XoffLim, 2304);
    });
  }
}

// DTR and RTS as the settings say, seen on the adapter's UART and, through a loopback plug, in the
// modem status (RTS comes back as CTS, DTR as DSR and DCD).
TEST_F(CommTest, DtrAndRtsControlDriveTheLines) {
  const struct Case {
    ULONG dtr_control;
    ULONG rts_control;
    bool dtr;
    bool rts;
    ULONG modem_status;
  } cases[] = {
      {DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, false, false, 0},
      {DTR_CONTROL_ENABLE, RTS_CONTROL_DISABLE, true, false, MS_DSR_ON | MS_RLSD_ON},
      {DTR_CONTROL_DISABLE, RTS_CONTROL_ENABLE, false, true, MS_CTS_ON},
      {DTR_CONTROL_HANDSHAKE, RTS_CONTROL_HANDSHAKE, true, true, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON},
      {DTR_CONTROL_ENABLE, RTS_CONTROL_TOGGLE, true, false, MS_DSR_ON | MS_RLSD_ON},
  };
  app([&] { m().plug_line(kAdapter, machine::LinePlugKind::Loopback); });
  open_file();
  for (const Case& c : cases) {
    app([&] {
      SCOPED_TRACE(testing::Message() << "DTR control " << c.dtr_control << ", RTS control " << c.rts_control);
      _WIN32DCB dcb = line(9600);
      // The mask keeps the two bits the field holds. Every constant used fits in them, so the
      // read-back compares equal to the unmasked value.
      dcb.ffDtrControl = c.dtr_control & 3U;
      dcb.ffRtsControl = c.rts_control & 3U;
      ASSERT_TRUE(file_->set_state(dcb));
      EXPECT_EQ(uart().dtr(), c.dtr);
      EXPECT_EQ(uart().rts(), c.rts);
      // Seeded with bits no case expects, so a call that leaves `status` untouched fails even the
      // case that expects 0.
      ULONG status = 0xFFFF;
      ASSERT_TRUE(file_->modem_status(status));
      EXPECT_EQ(status, c.modem_status);
      _WIN32DCB read{};
      ASSERT_TRUE(file_->get_state(read));
      EXPECT_EQ(read.ffDtrControl, c.dtr_control);
      EXPECT_EQ(read.ffRtsControl, c.rts_control);
    });
  }
}

// Each case spoils one field of an otherwise valid 1200 7E1 setting. Because the UART must still
// show the 9600 8N1 from `open_file`, a refused call that applied some fields before failing would
// show here.
TEST_F(CommTest, SettingsThePortCannotHaveAreRefusedAndChangeNothing) {
  const struct Case {
    const char* name;
    std::function<void(_WIN32DCB&)> spoil;
  } cases[] = {
      {"baud above 115200", [](_WIN32DCB& d) { d.BaudRate = 230400; }},
      {"baud 1", [](_WIN32DCB& d) { d.BaudRate = 1; }},
      {"4 data bits", [](_WIN32DCB& d) { d.ByteSize = 4; }},
      {"9 data bits", [](_WIN32DCB& d) { d.ByteSize = 9; }},
      {"parity 5", [](_WIN32DCB& d) { d.Parity = 5; }},
      {"stop bits 3", [](_WIN32DCB& d) { d.StopBits = 3; }},
  };
  open_file(9600);
  for (const Case& c : cases) {
    app([&] {
      SCOPED_TRACE(c.name);
      _WIN32DCB dcb = line(1200, 7, EVENPARITY);
      c.spoil(dcb);
      EXPECT_FALSE(file_->set_state(dcb));
      EXPECT_EQ(file_->last_error(), ERROR_INVALID_PARAMETER);
      // The 2 is one stop bit, counted in halves.
      EXPECT_EQ(uart().format(), (devices::LineFormat{9600, 8, 'N', 2}));
    });
  }
}

// The cases build on each other, starting from DTR and RTS on as `line` sets them. For example,
// CLRDTR leaves RTS on, and SETDTR then finds RTS already off. Reordering the rows changes what
// each one must expect. The break is set and cleared twice, by escape codes and by the named
// calls.
TEST_F(CommTest, EscapesSetTheModemLinesAndTheBreak) {
  const struct Case {
    const char* name;
    std::function<bool(CommFile&)> escape;
    bool dtr;
    bool rts;
    bool break_on;
  } cases[] = {
      {"CLRDTR", [](CommFile& f) { return f.escape(CLRDTR); }, false, true, false},
      {"CLRRTS", [](CommFile& f) { return f.escape(CLRRTS); }, false, false, false},
      {"SETDTR", [](CommFile& f) { return f.escape(SETDTR); }, true, false, false},
      {"SETRTS", [](CommFile& f) { return f.escape(SETRTS); }, true, true, false},
      {"SETBREAK", [](CommFile& f) { return f.escape(WIN32_SETBREAK); }, true, true, true},
      {"CLRBREAK", [](CommFile& f) { return f.escape(CLRBREAK); }, true, true, false},
      {"set_break", [](CommFile& f) { return f.set_break(); }, true, true, true},
      {"clear_break", [](CommFile& f) { return f.clear_break(); }, true, true, false},
  };
  open_file(9600);
  for (const Case& c : cases) {
    app([&] {
      SCOPED_TRACE(c.name);
      EXPECT_TRUE(c.escape(*file_));
      EXPECT_EQ(uart().dtr(), c.dtr);
      EXPECT_EQ(uart().rts(), c.rts);
      EXPECT_EQ(uart().break_on(), c.break_on);
    });
  }
  app([&] {
    // A code that none of the cases uses is refused.
    EXPECT_FALSE(file_->escape(14));
    EXPECT_EQ(file_->last_error(), ERROR_INVALID_PARAMETER);
  });
}

TEST_F(CommTest, ModemStatusFollowsThePeersLines) {
  const struct Case {
    std::uint8_t lines;
    ULONG status;
  } cases[] = {
      {0, 0},
      {devices::kMsrCts, MS_CTS_ON},
      {devices::kMsrDsr | devices::kMsrDcd, MS_DSR_ON | MS_RLSD_ON},
      {devices::kMsrRi, MS_RING_ON},
      {devices::kMsrCts | devices::kMsrDsr | devices::kMsrRi | devices::kMsrDcd,
       MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON},
      {0, 0},
  };
  // The last row drops every line again, so a status that only ever gains bits fails there.
  open_file(9600);
  for (const Case& c : cases) {
    app([&] {
      SCOPED_TRACE(static_cast<int>(c.lines));
      peer().set_lines(c.lines);
      // Seeded with bits no case expects, so an untouched `status` cannot pass as all lines low.
      ULONG status = 0xFFFF;
      ASSERT_TRUE(file_->modem_status(status));
      EXPECT_EQ(status, c.status);
    });
  }
}

TEST_F(CommTest, PropertiesDescribeThePortAndItsQueues) {
  open_file();
  app([&] {
    _COMMPROP properties{};
    ASSERT_TRUE(file_->properties(properties));
    EXPECT_EQ(properties.wPacketLength, sizeof(_COMMPROP));
    EXPECT_EQ(properties.dwProvSubType, PST_RS232);
    EXPECT_EQ(properties.dwMaxBaud, 0x10000000U);
    EXPECT_EQ(properties.dwSettableBaud, 0x1000FFFFU);
    EXPECT_EQ(properties.wSettableData, 0x000F);
    // `setup` changes the queue sizes that `properties` reports, so the properties are read again
    // after it.
    ASSERT_TRUE(file_->setup(8192, 1024));
    ASSERT_TRUE(file_->properties(properties));
    EXPECT_EQ(properties.dwCurrentRxQueue, 8192U);
    EXPECT_EQ(properties.dwCurrentTxQueue, 1024U);
  });
}

// A character sent with TransmitCommChar goes out ahead of what waits in the transmit queue.
TEST_F(CommTest, ATransmittedCharacterOvertakesTheQueue) {
  // At 300 baud the line moves 30 bytes a second, so the 50 queued bytes take about 1.7 s, and the
  // 3 s sleep lets all of them reach the peer.
  open_file(300);
  app([&] {
    ULONG count = 0;
    ASSERT_TRUE(file_->write(pattern(50), count));
    EXPECT_TRUE(file_->transmit_char('!'));
    scheduler().sleep_for(sim::seconds(3));
    const std::vector<std::uint8_t> received = peer().take_received();
    // `pattern(50)` never holds '!' (0x21 would first come at index 151, and replaced bytes become
    // 0x20), so the find lands on the transmitted character.
    const auto at = std::find(received.begin(), received.end(), '!');
    ASSERT_NE(at, received.end());
    // Up to two bytes may already be past the queue when the character is sent, and more than 40
    // must still follow it.
    EXPECT_LE(at - received.begin(), 2);
    EXPECT_GT(received.end() - at, 40);
  });
}

TEST_F(CommTest, TimeOutsAreKeptAndAnImpossibleOneIsRefused) {
  open_file();
  app([&] {
    // Fields in order: read interval, read multiplier, read constant, write multiplier, write
    // constant.
    const _COMMTIMEOUTS set{50, 10, 100, 2, 300};
    ASSERT_TRUE(file_->set_timeouts(set));
    _COMMTIMEOUTS read{};
    ASSERT_TRUE(file_->get_timeouts(read));
    EXPECT_EQ(read.ReadIntervalTimeout, 50U);
    EXPECT_EQ(read.ReadTotalTimeoutMultiplier, 10U);
    EXPECT_EQ(read.ReadTotalTimeoutConstant, 100U);
    EXPECT_EQ(read.WriteTotalTimeoutMultiplier, 2U);
    EXPECT_EQ(read.WriteTotalTimeoutConstant, 300U);
    // `read_timeouts` leaves both write fields at zero. The refused call must leave the earlier
    // values in place, as the read-back below checks.
    EXPECT_FALSE(file_->set_timeouts(read_timeouts(MAXDWORD, MAXDWORD, MAXDWORD)));
    EXPECT_EQ(file_->last_error(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(file_->get_timeouts(read));
    EXPECT_EQ(read.ReadIntervalTimeout, 50U);
  });
}

}  // namespace
}  // namespace comm_test
