#include <gtest/gtest.h>

#include <string>

#include "devices/printer/status_lines.h"
#include "tests/printer_bridge/bridge_fixture.h"

namespace devices::testing {
namespace {

class Requests : public BridgeTest {
 protected:
  void SetUp() override { configure(); }

  std::string log() {
    std::string text;
    for (const auto& r : bridge.take_requests()) text += (text.empty() ? "" : " ") + describe(r);
    return text;
  }
};

TEST_F(Requests, RegisterReadOutStartsAtPowerOnValues) {
  EXPECT_EQ(read_registers().data, (Bytes{0xD8, 0xCC, 0x03, 0x03, 0x00, 0x00, 0x00}));
  // The driver's own read asks for 6 and its 8-byte read gets the 7 there are.
  EXPECT_EQ(read_registers(6).data.size(), 6u);
  EXPECT_EQ(read_registers(8).data.size(), 7u);
  EXPECT_EQ(log(), "3<D8CC0303000000 3<D8CC03030000 3<D8CC0303000000");
}

TEST_F(Requests, RegisterWritesLandWhereTheReadOutShowsThem) {
  ASSERT_EQ(write_register(0, 0x5A), usb::Handshake::Ack);
  ASSERT_EQ(write_register(2, 0xC4), usb::Handshake::Ack);
  ASSERT_EQ(write_register(6, 0x47), usb::Handshake::Ack);  // mode 010; the low two bits are the FIFOs'
  ASSERT_EQ(write_register(7, 0x01), usb::Handshake::Ack);
  ASSERT_EQ(write_register(3, 0x11), usb::Handshake::Ack);
  ASSERT_EQ(write_register(4, 0x22), usb::Handshake::Ack);  // 3 and 4 share one read-back
  ASSERT_EQ(write_register(8, 0x99), usb::Handshake::Ack);
  ASSERT_EQ(write_register(5, 0x85), usb::Handshake::Ack);
  EXPECT_EQ(read_registers().data, (Bytes{0xD8, 0xC4, 0x47, 0x01, 0x5A, 0x22, 0x99}));
  EXPECT_EQ(bridge.port().mode(), PortMode::CompatibilityFifo);
  // The status register cannot be written, and there is no register 9.
  EXPECT_EQ(write_register(1, 0x00), usb::Handshake::Stall);
  EXPECT_EQ(write_register(9, 0x00), usb::Handshake::Stall);
  EXPECT_EQ(log(), "4:005A 4:02C4 4:0647 4:0701 4:0311 4:0422 4:0899 4:0585 3<D8C447015A2299");
}

TEST_F(Requests, DeviceIdCarriesItsLengthAndIsCutToWhatTheHostAsks) {
  const std::string id = kDefaultDeviceId;
  auto answer = device_id(256).data;
  ASSERT_EQ(answer.size(), id.size() + 2);
  EXPECT_EQ(answer[0] << 8 | answer[1], static_cast<int>(id.size() + 2));
  EXPECT_EQ(std::string(answer.begin() + 2, answer.end()), id);
  EXPECT_EQ(device_id(5).data, (Bytes{0x00, 0x1F, 'M', 'F', 'G'}));

  printer.set_device_id(std::nullopt);
  EXPECT_EQ(device_id().data, (Bytes{0x00, 0x00}));
  printer.set_device_id(std::string(300, 'x'));
  answer = device_id(0xFFFF).data;
  EXPECT_EQ(answer[0] << 8 | answer[1], 302);
  // Nothing on the cable to answer: the request stalls.
  printer.set_power(false);
  EXPECT_EQ(device_id().handshake, usb::Handshake::Stall);
  bridge.connect_printer(nullptr);
  EXPECT_EQ(device_id().handshake, usb::Handshake::Stall);
  // Another interface.
  EXPECT_EQ(request(setup(0xA1, kGetDeviceId, 0, 0x0100, 8)), usb::Handshake::Stall);
}

TEST_F(Requests, PortStatusIsTheStatusLinesPErrorSelectAndNFault) {
  struct Case {
    void (*apply)(Printer&);
    std::uint8_t lines;
  };
  const Case cases[] = {
      {[](Printer&) {}, 0x18},
      {[](Printer& p) { p.set_online(false); }, 0x08},
      {[](Printer& p) { p.set_paper(false); }, 0x30},
      {[](Printer& p) { p.set_error(true); }, 0x10},
      {[](Printer& p) { p.set_power(false); }, 0x00},
  };
  for (const auto& c : cases) {
    Printer other;
    c.apply(other);
    bridge.connect_printer(&other);
    EXPECT_EQ(control(setup(0xA1, kGetPortStatus, 0, 0, 1)).data, Bytes{c.lines});
    bridge.connect_printer(&printer);
  }
  bridge.connect_printer(nullptr);
  EXPECT_EQ(control(setup(0xA1, kGetPortStatus, 0, 0, 1)).data, Bytes{kStatusNoPrinter & 0x38});
  EXPECT_EQ(read_registers().data[0], kStatusNoPrinter);
}

TEST_F(Requests, SoftResetRestoresPowerOnRegistersAndFlushesTheFifo) {
  ASSERT_EQ(write_register(6, 0x20), usb::Handshake::Ack);  // byte mode: the FIFO holds what comes
  ASSERT_EQ(send(Bytes(100, 0x55)), 100u);
  ASSERT_EQ(write_register(2, 0x48), usb::Handshake::Ack);  // nInit and nSelectIn low: printer reset
  ASSERT_EQ(write_register(7, 0x00), usb::Handshake::Ack);
  EXPECT_TRUE(printer.in_reset());
  EXPECT_EQ(read_registers().data[2], 0x22);  // forward FIFO not empty
  // Sent as the driver sends it (class, "other"); the class's own interface form works too.
  ASSERT_EQ(request(setup(0x23, kSoftReset)), usb::Handshake::Ack);
  EXPECT_EQ(read_registers().data, (Bytes{0xD8, 0xCC, 0x03, 0x03, 0x00, 0x00, 0x00}));
  EXPECT_FALSE(printer.in_reset());
  EXPECT_EQ(printer.resets(), 1u);
  EXPECT_EQ(request(setup(0x21, kSoftReset)), usb::Handshake::Ack);
  // A request type whose recipient bits were lost is not the printer class's.
  EXPECT_EQ(request(setup(0x20, kSoftReset)), usb::Handshake::Stall);
  log();
  ASSERT_EQ(write_register(6, 0x00), usb::Handshake::Ack);
  run_for(sim::milliseconds(10));
  EXPECT_TRUE(printer.take_output().empty());  // the flushed bytes never reached the printer
}

TEST_F(Requests, SequencerAndEepromKeepWhatTheyAreGiven) {
  const Bytes program{1, 2, 3};
  ASSERT_EQ(control(setup(0x40, kSequencerLoad, 0x0A, 0x0B, 3), program).handshake, usb::Handshake::Ack);
  EXPECT_EQ(control(setup(0xC0, kSequencerStatus, 0, 0, 8)).data, (Bytes{1, 3, 0, 0}));
  ASSERT_EQ(request(setup(0x40, kSequencerAbort)), usb::Handshake::Ack);
  EXPECT_EQ(control(setup(0xC0, kSequencerStatus, 0, 0, 2)).data, (Bytes{0, 3}));
  EXPECT_EQ(bridge.sequencer().value, 0x0A);
  EXPECT_EQ(bridge.sequencer().index, 0x0B);
  EXPECT_EQ(bridge.sequencer().program, program);

  const Bytes bytes{0xDE, 0xAD};
  ASSERT_EQ(control(setup(0x40, kEepromLoad, 0x0010, 0, 2), bytes).handshake, usb::Handshake::Ack);
  EXPECT_EQ(bridge.eeprom()[0x10], 0xDE);
  EXPECT_EQ(bridge.eeprom()[0x11], 0xAD);
  EXPECT_EQ(control(setup(0x40, kEepromLoad, kEepromSize - 1, 0, 2), bytes).handshake, usb::Handshake::Stall);
  EXPECT_EQ(log(), "6=010203 5<01030000 7:0000 5<0003 8=DEAD");
  // Unknown vendor requests and vendor requests to an interface stall.
  EXPECT_EQ(request(setup(0x40, 9)), usb::Handshake::Stall);
  EXPECT_EQ(request(setup(0xC1, kReadRegisters, 0, 0, 7)), usb::Handshake::Stall);
}

}  // namespace
}  // namespace devices::testing
