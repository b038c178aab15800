/*
 * Drives the bridge's registers through IEEE 1284 negotiation, ECP data in both directions,
 * termination and the device ID read. It checks the printer model's phase, the event numbers it
 * records and what reaches it. The fixture's helpers write the control register and sample the
 * status register a simulated millisecond later, so each handshake step is a write followed by a
 * masked status check. negotiate_ecp leaves the port in extended-control mode 0x60 with the
 * printer in ECP forward phase. terminate returns it to compatibility FIFO mode 0x40, and tests
 * that negotiate call terminate before anything that needs compatibility mode.
 */
#include <gtest/gtest.h>

#include <string>

#include "devices/printer/status_lines.h"
#include "tests/printer_bridge/bridge_fixture.h"

namespace devices::testing {
namespace {

using ieee1284::Phase;
using Events = std::vector<int>;

// The bridge driven through its registers the way the driver negotiates, turns around and
// terminates.
class Ieee1284 : public BridgeTest {
 protected:
  void SetUp() override {
    configure();
    signals.ready.clear();
  }
  // Lets the printer model answer for the given wait before reading; byte 0 of the register
  // read-out is the status register.
  std::uint8_t status_after(sim::VTime wait = sim::milliseconds(1)) {
    run_for(wait);
    return read_registers().data.at(0);
  }
  // A failed ASSERT here returns only from this helper, since it is a void function, and the
  // calling test then carries on.
  void negotiate_ecp() {
    ASSERT_EQ(write_register(2, 0xCC), usb::Handshake::Ack);
    ASSERT_EQ(write_register(0, 0x10), usb::Handshake::Ack);
    ASSERT_EQ(write_register(2, 0xC6), usb::Handshake::Ack);
    ASSERT_EQ(status_after() & 0x78, 0x38);
    ASSERT_EQ(write_register(2, 0xC7), usb::Handshake::Ack);
    ASSERT_EQ(write_register(2, 0xC4), usb::Handshake::Ack);
    ASSERT_EQ(status_after() & 0xF0, 0xD0);
    ASSERT_EQ(write_register(2, 0xC6), usb::Handshake::Ack);
    ASSERT_NE(status_after() & 0x20, 0);
    ASSERT_EQ(write_register(6, 0x60), usb::Handshake::Ack);
    ASSERT_EQ(write_register(2, 0xC4), usb::Handshake::Ack);
  }
  void terminate() {
    ASSERT_EQ(write_register(2, 0xCC), usb::Handshake::Ack);
    ASSERT_EQ(status_after() & 0xC8, 0x08);
    ASSERT_EQ(write_register(2, 0xCE), usb::Handshake::Ack);
    ASSERT_NE(status_after() & 0x40, 0);
    ASSERT_EQ(write_register(2, 0xCC), usb::Handshake::Ack);
    ASSERT_EQ(write_register(6, 0x40), usb::Handshake::Ack);
  }
  // Drains bulk IN in 64-byte packets and stops at the first answer that is not Ack, so an empty
  // result means the first packet was refused.
  Bytes read_bulk_in() {
    Bytes got;
    for (auto packet = bridge.in(kBridgeBulkIn, 64); packet.handshake == usb::Handshake::Ack;
         packet = bridge.in(kBridgeBulkIn, 64)) {
      got.insert(got.end(), packet.data.begin(), packet.data.end());
    }
    return got;
  }
};

TEST_F(Ieee1284, EcpForwardDataAndChannelThenReverseDataThroughBulkIn) {
  negotiate_ecp();
  EXPECT_EQ(printer.phase(), Phase::EcpForward);
  ASSERT_EQ(write_register(5, 0x85), usb::Handshake::Ack);  // channel 5
  const Bytes job(3000, 0x61);
  ASSERT_EQ(send(job), job.size());
  run_for(sim::milliseconds(2));
  EXPECT_EQ(printer.take_output(), job);
  EXPECT_EQ(printer.channel(), 5);

  const std::string answer = "@PJL INFO STATUS";
  printer.reply(Bytes(answer.begin(), answer.end()));
  EXPECT_EQ(bridge.in(kBridgeBulkIn, 64).handshake, usb::Handshake::Nak);  // still going forward
  // Turnaround: setting 0x20 in the control register and then clearing 0x04 brings status bit 0x20
  // low and the printer into reverse phase. The bridge then pulls the reply into its reverse FIFO
  // and signals bulk IN.
  ASSERT_EQ(write_register(2, 0xE4), usb::Handshake::Ack);
  ASSERT_EQ(write_register(2, 0xE0), usb::Handshake::Ack);
  EXPECT_EQ(status_after() & 0x20, 0);
  EXPECT_EQ(printer.phase(), Phase::EcpReverse);
  EXPECT_EQ(signals.ready, Bytes{kBridgeBulkIn});
  // The reverse-empty flag in the extended control byte is clear while the reply waits, and set
  // again once read_bulk_in has drained it.
  EXPECT_EQ(read_registers().data[2] & kEcrReverseEmpty, 0);
  EXPECT_EQ(read_bulk_in(), Bytes(answer.begin(), answer.end()));
  EXPECT_NE(read_registers().data[2] & kEcrReverseEmpty, 0);

  // Clearing 0x20 again, and then 0x20 and 0x04 together as 0xC4, puts the forward control value
  // back before terminate runs.
  ASSERT_EQ(write_register(2, 0xE4), usb::Handshake::Ack);
  EXPECT_EQ(status_after() & 0xF0, 0xF0);
  ASSERT_EQ(write_register(2, 0xC4), usb::Handshake::Ack);
  terminate();
  // DeviceIdIsReadInNibbleModeOnTheCable records only 1 to 6 and 22 to 28, so the extra events 30
  // to 49 here come from the ECP steps in between.
  EXPECT_EQ(printer.take_events(), (Events{1, 2, 3, 4, 5, 6, 30, 31, 38, 39, 40, 47, 48, 49, 22, 23, 24, 25, 26, 27, 28}));
  EXPECT_EQ(printer.phase(), Phase::Compatibility);
  // Compatibility FIFO mode again: bulk OUT goes through the compatibility handshake.
  ASSERT_EQ(send(Bytes{'x'}), 1u);
  run_for(sim::milliseconds(1));
  EXPECT_EQ(printer.take_output(), Bytes{'x'});
}

TEST_F(Ieee1284, EcpDataWaitsForThePrinterToBeInEcpMode) {
  ASSERT_EQ(write_register(6, 0x60), usb::Handshake::Ack);  // ECP mode, nothing negotiated
  ASSERT_EQ(send(Bytes(10, 1)), 10u);
  run_for(sim::milliseconds(5));
  EXPECT_EQ(printer.bytes_received(), 0u);
  // 0x20 is not a compatibility mode either, so the ten bytes stay in the FIFO while negotiate_ecp
  // drives the lines. They flow once it sets 0x60 with the printer in ECP phase.
  ASSERT_EQ(write_register(6, 0x20), usb::Handshake::Ack);  // byte mode keeps them while software negotiates
  negotiate_ecp();
  run_for(sim::milliseconds(1));
  EXPECT_EQ(printer.take_output(), Bytes(10, 1));
}

TEST_F(Ieee1284, DeviceIdIsReadInNibbleModeOnTheCable) {
  const auto start = scheduler.now();
  // device_id runs a whole negotiation, read and termination within one request; the answer starts
  // with a two-byte length prefix, hence the offset of 2.
  const auto answer = device_id(256);
  ASSERT_EQ(answer.handshake, usb::Handshake::Ack);
  const std::string id = kDefaultDeviceId;
  EXPECT_EQ(std::string(answer.data.begin() + 2, answer.data.end()), id);
  EXPECT_EQ(printer.take_events(), (Events{1, 2, 3, 4, 5, 6, 22, 23, 24, 25, 26, 27, 28}));
  EXPECT_EQ(printer.phase(), Phase::Compatibility);
  EXPECT_LT(scheduler.now() - start, sim::milliseconds(2));
  // The lines are the control register's again.
  EXPECT_EQ(bridge.port().cable().host_lines(), ieee1284::host_lines(0xCC));
  EXPECT_TRUE(printer.take_output().empty());  // the ID exchange is not data
}

TEST_F(Ieee1284, DeviceIdStallsWhenThePrinterIsBusyWithAModeOrDoesNotAnswer) {
  negotiate_ecp();
  // With the printer in ECP phase the ID cannot be read, and the request stalls.
  EXPECT_EQ(device_id().handshake, usb::Handshake::Stall);
  terminate();
  // A printer too slow to answer stalls the request just as one that never answers does.
  for (const auto latency : {Latency::Slow, Latency::Never}) {
    printer.set_latency(latency);
    EXPECT_EQ(device_id().handshake, usb::Handshake::Stall);
    printer.set_power(false);  // forget whatever the aborted read left behind
    printer.set_power(true);
  }
  printer.set_latency(Latency::Normal);
  // With no ID, the answer is just two zero bytes and the port is left in compatibility phase.
  printer.set_device_id(std::nullopt);
  EXPECT_EQ(device_id().data, (Bytes{0, 0}));
  EXPECT_EQ(printer.phase(), Phase::Compatibility);
}

}  // namespace
}  // namespace devices::testing
