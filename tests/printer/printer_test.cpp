/*
 * Checks the simulated printer on its own, with no cable or host: how panel states map to status
 * bytes and to whether it takes data, how its buffer drains at the print rate on the virtual
 * clock, what holding nInit low and a power cycle do to the buffer, and the settable device ID.
 * The fixture's fill hands the printer bytes directly and run_for advances the scheduler, so every
 * timing check counts virtual time.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "devices/printer/printer.h"
#include "devices/printer/status_lines.h"
#include "platform/sim/scheduler.h"

namespace devices {
namespace {

using Bytes = std::vector<std::uint8_t>;

class PrinterTest : public ::testing::Test {
 protected:
  void fill(std::size_t n) { printer.take(Bytes(n, 0x41)); }
  void run_for(sim::VTime duration) { scheduler.run_until(scheduler.now() + duration); }

  sim::Scheduler scheduler{1};
  Printer printer;
};

TEST_F(PrinterTest, PanelStatesReadAsTheirStatusBytes) {
  struct Case {
    const char* name;
    void (*apply)(Printer&);
    std::uint8_t status;
  };
  const Case cases[] = {
      {"ready", [](Printer&) {}, kStatusReady},
      {"offline", [](Printer& p) { p.set_online(false); }, kStatusOffline},
      {"paper out", [](Printer& p) { p.set_paper(false); }, kStatusPaperOut},
      {"error", [](Printer& p) { p.set_error(true); }, kStatusError},
      {"off", [](Printer& p) { p.set_power(false); }, kStatusOff},
      // What the panel shows first when several things are wrong: power, error, paper, online.
      {"offline and out of paper", [](Printer& p) { p.set_online(false); p.set_paper(false); }, kStatusPaperOut},
      {"error and out of paper", [](Printer& p) { p.set_paper(false); p.set_error(true); }, kStatusError},
      {"off with an error", [](Printer& p) { p.set_error(true); p.set_power(false); }, kStatusOff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh printer per case, so one case's panel settings never leak into the next.
    Printer p;
    c.apply(p);
    EXPECT_EQ(p.status(), c.status);
    EXPECT_EQ(p.accepting(), c.status == kStatusReady);
    // Room is the whole buffer only for a ready, empty printer; any other panel state reports no
    // room at all, even with the buffer empty.
    EXPECT_EQ(p.room(), c.status == kStatusReady ? p.buffer_size() : 0u);
  }
  EXPECT_EQ(kStatusBusy, 0x58);
  EXPECT_EQ(kStatusNoPrinter, 0x78);
}

TEST_F(PrinterTest, AFullBufferIsBusyAndEmptiesAtThePrintRate) {
  fill(printer.buffer_size());
  EXPECT_EQ(printer.status(), kStatusBusy);
  EXPECT_EQ(printer.room(), 0u);
  // 100,000 bytes a second: 10 us a byte.
  EXPECT_EQ(printer.time_until_room(1000), sim::milliseconds(10));
  run_for(sim::milliseconds(10));
  EXPECT_EQ(printer.room(), 1000u);
  // With 1000 bytes free the busy status clears at once; the printer need not drain completely to
  // read ready.
  EXPECT_EQ(printer.status(), kStatusReady);
  // Many looks a fraction of a byte apart add up to the same as one look.
  for (int i = 0; i < 1000; ++i) {
    run_for(sim::microseconds(3));
    (void)printer.room();
  }
  // 1000 looks of 3 us each add up to 3 ms, which prints 300 bytes, so 1000 + 300 = 1300; a look a
  // third of a byte after the last must not round the carried fraction away.
  EXPECT_EQ(printer.room(), 1300u);
  run_for(sim::seconds(1));
  EXPECT_EQ(printer.buffered(), 0u);
  // After a second everything has printed, so even a full buffer's worth of room needs no wait.
  EXPECT_EQ(printer.time_until_room(printer.buffer_size()), 0);
}

TEST_F(PrinterTest, NothingPrintsWhileThePrinterCannotAndItTakesNothing) {
  fill(5000);
  printer.set_paper(false);
  run_for(sim::seconds(1));
  EXPECT_EQ(printer.buffered(), 5000u);
  EXPECT_EQ(printer.room(), 0u);
  // While it cannot print, no wait ever brings room, and time_until_room gives no time rather than
  // a wait.
  EXPECT_FALSE(printer.time_until_room(1));
  printer.set_paper(true);
  run_for(sim::milliseconds(20));
  // 20 ms at 10 us a byte prints 2000 of the 5000 bytes, leaving 3000.
  EXPECT_EQ(printer.buffered(), 3000u);
  printer.set_speed(0, 2048);  // a smaller buffer than it holds, and a printer that stopped
  // Speed 0 stops printing, and a 2048-byte buffer already holding 3000 has no room.
  EXPECT_EQ(printer.room(), 0u);
  EXPECT_FALSE(printer.time_until_room(1));
  EXPECT_THROW(printer.set_speed(1000, 0), std::invalid_argument);
  // A zero buffer size is rejected both by set_speed and by the constructor's options.
  EXPECT_THROW(Printer(PrinterOptions{1000, 0, std::nullopt}), std::invalid_argument);
}

TEST_F(PrinterTest, InitLowResetsAndHoldsTheBufferEmptyButKeepsTheRecord) {
  int changes = 0;
  printer.on_change([&] { ++changes; });
  fill(3);
  printer.set_init_low(true);
  EXPECT_EQ(printer.buffered(), 0u);
  EXPECT_EQ(printer.status(), kStatusBusy);
  EXPECT_FALSE(printer.accepting());
  // Repeating the low level while it is already held is not a new reset, so resets stays 1.
  printer.set_init_low(true);  // held low: one reset
  printer.set_init_low(false);
  EXPECT_EQ(printer.status(), kStatusReady);
  EXPECT_EQ(printer.resets(), 1u);
  EXPECT_EQ(changes, 2);
  // The reset emptied the buffer, yet the record of received bytes keeps all three; take_output
  // hands the record over and empties it, so the second call is empty.
  EXPECT_EQ(printer.take_output(), Bytes(3, 0x41));
  EXPECT_TRUE(printer.take_output().empty());
  EXPECT_EQ(printer.bytes_received(), 3u);
}

TEST_F(PrinterTest, PowerCycleLosesTheBufferAndAnOffPrinterIgnoresInit) {
  fill(100);
  printer.set_power(false);
  printer.set_init_low(true);
  // Switched off, the printer ignores nInit, so it never enters reset.
  EXPECT_FALSE(printer.in_reset());
  printer.set_power(true);
  EXPECT_EQ(printer.buffered(), 0u);
  EXPECT_EQ(printer.status(), kStatusReady);
}

TEST_F(PrinterTest, DeviceIdIsSettable) {
  EXPECT_EQ(printer.device_id(), "MFG:Acme;MDL:Model 7;CMD:PCL;");
  printer.set_device_id("MFG:Other;");
  EXPECT_EQ(printer.device_id(), "MFG:Other;");
  printer.set_device_id(std::nullopt);
  EXPECT_FALSE(printer.device_id());
}

}  // namespace
}  // namespace devices
