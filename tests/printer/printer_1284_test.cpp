#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/ieee1284/cable.h"
#include "devices/printer/printer.h"
#include "devices/printer/status_lines.h"
#include "platform/sim/scheduler.h"

namespace devices {
namespace {

using ieee1284::Phase;
using Bytes = std::vector<std::uint8_t>;
using Events = std::vector<int>;

// A host that writes the port's control register and reads the status lines a little later.
class Printer1284 : public ::testing::Test {
 protected:
  Printer1284() { cable.plug(&printer); }
  ~Printer1284() override { cable.plug(nullptr); }

  void control(std::uint8_t value) { cable.drive(ieee1284::host_lines(value), data); }
  void put_data(std::uint8_t value) {
    data = value;
    cable.drive(cable.host_lines(), data);
  }
  // The status once the printer had time to answer.
  std::uint8_t status_after(sim::VTime wait = sim::microseconds(10)) {
    scheduler.run_until(scheduler.now() + wait);
    return cable.status();
  }
  // The driver's ECP negotiation: extensibility byte, events 1, 3, 4, then event 30.
  void negotiate(std::uint8_t request) {
    put_data(request);
    control(0xC6);
    ASSERT_EQ(status_after() & 0x78, 0x38);
    control(0xC7);
    control(0xC4);
  }
  void terminate() {
    control(0xCC);
    ASSERT_EQ(status_after() & 0xC8, 0x08);
    control(0xCE);
    ASSERT_NE(status_after() & 0x40, 0);
    control(0xCC);
    ASSERT_EQ(printer.phase(), Phase::Compatibility);
  }

  sim::Scheduler scheduler{1};
  Printer printer;
  ieee1284::Cable cable;
  std::uint8_t data = 0;
};

TEST_F(Printer1284, EcpNegotiationTurnaroundAndTermination) {
  control(0xCC);
  negotiate(ieee1284::kRequestEcp);
  EXPECT_EQ(status_after() & 0xF0, 0xD0);  // XFlag high: ECP accepted
  EXPECT_EQ(printer.phase(), Phase::Negotiating);
  control(0xC6);  // event 30
  EXPECT_NE(status_after() & 0x20, 0);
  EXPECT_EQ(printer.phase(), Phase::EcpForward);
  control(0xC4);
  EXPECT_EQ(printer.take_events(), (Events{1, 2, 3, 4, 5, 6, 30, 31}));

  // Forward: data cycles are data, a command with bit 7 set names a channel.
  printer.ecp_command(0x85);
  printer.ecp_command(0x05);  // a run-length count: not a channel
  printer.ecp_data(Bytes{'h', 'i'});
  EXPECT_EQ(printer.channel(), 5);
  EXPECT_EQ(printer.channels(), Bytes{5});
  EXPECT_EQ(printer.take_output(), (Bytes{'h', 'i'}));

  // Turnaround: the host lets go of the data lines, then asks for reverse (nInit low).
  printer.reply(Bytes{'o', 'k', '!'});
  EXPECT_EQ(status_after() & kStatusNFault, 0);  // nPeriphRequest: something to send
  EXPECT_EQ(printer.ecp_reverse_pending(), 0u);  // not while going forward
  control(0xE4);
  control(0xE0);
  EXPECT_EQ(status_after() & 0x20, 0);
  EXPECT_EQ(printer.phase(), Phase::EcpReverse);
  EXPECT_EQ(printer.ecp_reverse(2), (Bytes{'o', 'k'}));
  EXPECT_EQ(printer.ecp_reverse_pending(), 1u);
  control(0xE4);
  EXPECT_EQ(status_after() & 0xF0, 0xF0);
  EXPECT_EQ(printer.phase(), Phase::EcpForward);
  control(0xC4);
  EXPECT_EQ(printer.take_events(), (Events{38, 39, 40, 47, 48, 49}));

  terminate();
  EXPECT_EQ(printer.take_events(), (Events{22, 23, 24, 25, 26, 27, 28}));
  EXPECT_EQ(status_after(), kStatusReady);
  // From compatibility mode nothing answers a termination.
  control(0xCC);
  EXPECT_EQ(status_after() & 0xC8, 0xC8);
  EXPECT_TRUE(printer.take_events().empty());
}

TEST_F(Printer1284, LatencyDecidesWhenAndWhetherTheAnswerComes) {
  struct Case {
    Latency latency;
    sim::VTime answered_by;  // 0: never
    std::uint8_t mode_status;  // after events 5 and 6, masked with 0xF0
  };
  const Case cases[] = {
      {Latency::Normal, kNormalLatency, 0xD0},
      {Latency::Slow, kSlowLatency, 0xD0},
      {Latency::Never, 0, 0},
      {Latency::RefuseEcp, kNormalLatency, 0xC0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.latency));
    printer.set_latency(c.latency);
    control(0xCC);
    put_data(ieee1284::kRequestEcp);
    control(0xC6);
    if (c.answered_by == 0) {
      EXPECT_EQ(status_after(sim::seconds(1)), kStatusReady);
      EXPECT_EQ(printer.take_events(), Events{1});
      EXPECT_EQ(printer.phase(), Phase::Compatibility);
      continue;
    }
    EXPECT_NE(status_after(c.answered_by - 1) & 0x78, 0x38);
    EXPECT_EQ(status_after(1) & 0x78, 0x38);
    control(0xC7);
    control(0xC4);
    EXPECT_EQ(status_after(c.answered_by) & 0xF0, c.mode_status);
    // A refused mode waits for the host to terminate.
    EXPECT_EQ(printer.phase(), Phase::Negotiating);
    control(0xCC);
    status_after(c.answered_by);
    control(0xCE);
    status_after(c.answered_by);
    control(0xCC);
    EXPECT_EQ(printer.phase(), Phase::Compatibility);
    printer.take_events();
  }
}

TEST_F(Printer1284, NibbleModeSendsTheReplyLowNibbleFirst) {
  printer.reply(Bytes{0xA5, 0x3C});
  control(0xCC);
  negotiate(ieee1284::kRequestNibble);
  const auto idle = status_after();
  EXPECT_EQ(idle & kStatusSelect, 0);  // XFlag low: nibble mode taken
  EXPECT_EQ(idle & kStatusNFault, 0);  // nDataAvail: data to come
  EXPECT_EQ(printer.phase(), Phase::Nibble);
  Bytes got;
  while ((cable.status() & kStatusNFault) == 0) {
    std::uint8_t byte = 0;
    for (int half = 0; half < 2; ++half) {
      control(0xC6);  // event 7: nAutoFd low
      const auto s = status_after();
      EXPECT_EQ(s & kStatusNAck, 0);
      const int nibble = ((s & 0x08) != 0 ? 1 : 0) | ((s & 0x10) != 0 ? 2 : 0) | ((s & 0x20) != 0 ? 4 : 0) |
                         ((s & 0x80) != 0 ? 0 : 8);
      byte = static_cast<std::uint8_t>(byte | nibble << (4 * half));
      control(0xC4);  // event 10
      EXPECT_NE(status_after() & kStatusNAck, 0);
    }
    got.push_back(byte);
    ASSERT_LE(got.size(), 2u);
  }
  EXPECT_EQ(got, (Bytes{0xA5, 0x3C}));
  terminate();
}

TEST_F(Printer1284, ADeviceIdRequestIsRefusedWithoutAnIdAndInitResetsOnlyInCompatibilityMode) {
  printer.set_device_id(std::nullopt);
  control(0xCC);
  negotiate(ieee1284::kRequestDeviceId);
  EXPECT_EQ(status_after() & kStatusSelect, 0);
  terminate();
  // nInit low with 1284Active low resets; as the ECP reverse request it does not.
  control(0xC8);
  EXPECT_EQ(printer.resets(), 1u);
  control(0xCC);
  negotiate(ieee1284::kRequestEcp);
  control(0xC6);
  status_after();
  control(0xE0);
  status_after();
  EXPECT_EQ(printer.resets(), 1u);
  EXPECT_EQ(printer.phase(), Phase::EcpReverse);
  // Switching off forgets the mode.
  printer.set_power(false);
  printer.set_power(true);
  EXPECT_EQ(printer.phase(), Phase::Compatibility);
}

}  // namespace
}  // namespace devices
