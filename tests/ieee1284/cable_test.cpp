/*
 * Tests the parallel-port cable model. Free functions turn a control-register byte into host line
 * levels and a status byte into peripheral line readings. The Cable passes each real change of the
 * host lines, with the data byte, to the plugged Peripheral. It also stamps every line with the
 * virtual time of its last change. Watcher is a Peripheral that records the changes it is told
 * about, answers with a fixed status and implements the rest of the interface as no-ops.
 */
#include <gtest/gtest.h>

#include <vector>

#include "devices/ieee1284/cable.h"
#include "platform/sim/scheduler.h"

namespace ieee1284 {
namespace {

// Notes every change of the host's lines it is told about.
struct Watcher : Peripheral {
  // Records the lines before and after a change, with the data byte driven with it.
  struct Change {
    HostLines before;
    HostLines after;
    std::uint8_t data;
  };
  void host_changed(const HostLines& b, const HostLines& a, std::uint8_t d) override { changes.push_back({b, a, d}); }
  // Once plugged, the cable reports this value as its own status.
  std::uint8_t status() override { return 0xD8; }
  std::optional<sim::VTime> next_answer() override { return std::nullopt; }
  Phase phase() override { return Phase::Compatibility; }
  std::size_t compatibility_room() override { return 0; }
  void compatibility_take(std::span<const std::uint8_t>) override {}
  std::optional<sim::VTime> time_until_room(std::size_t) override { return std::nullopt; }
  std::size_t ecp_room() override { return 0; }
  void ecp_data(std::span<const std::uint8_t>) override {}
  void ecp_command(std::uint8_t) override {}
  std::size_t ecp_reverse_pending() override { return 0; }
  std::vector<std::uint8_t> ecp_reverse(std::size_t) override { return {}; }
  std::vector<Change> changes;
};

TEST(Cable, ControlRegisterBitsMapToLineLevels) {
  // Power-on 0xCC: nSelectIn low (compatibility), nInit high, nAutoFd and nStrobe high, forward.
  EXPECT_EQ(host_lines(0xCC), (HostLines{true, true, true, false, true}));
  // Different low control bits give different levels for the same five lines; HostLines compares
  // field by field.
  EXPECT_EQ(host_lines(0xC7), (HostLines{false, false, true, true, true}));
  EXPECT_EQ(host_lines(0xE0), (HostLines{true, true, false, true, false}));
  // Each reading is a method of the returned lines.
  const auto lines = peripheral_lines(0x38);
  EXPECT_FALSE(lines.PeriphClk());
  EXPECT_TRUE(lines.PeriphAck());  // bit 7 clear: Busy high
  EXPECT_TRUE(lines.nAckReverse());
  EXPECT_TRUE(lines.XFlag());
  EXPECT_TRUE(lines.nPeriphRequest());
}

// Unplugged, the cable reports kStatusNothingPlugged. Plugging passes on the current lines at
// once, so the later drives make entries 1 and 2.
TEST(Cable, EachHostChangeIsStampedAndPassedOnOnce) {
  sim::Scheduler scheduler{1};
  Cable cable;
  EXPECT_EQ(cable.status(), kStatusNothingPlugged);
  Watcher printer;
  cable.plug(&printer);
  ASSERT_EQ(printer.changes.size(), 1u);  // it learns the lines as they are
  // run_until moves the virtual time that the changed_at stamps read.
  scheduler.run_until(sim::microseconds(7));
  cable.drive(host_lines(0xC6), 0x10);
  // Driving the same lines and data again matches the state already held, so nothing is passed on
  // or stamped.
  cable.drive(host_lines(0xC6), 0x10);  // no change: nothing passed on
  scheduler.run_until(sim::microseconds(9));
  cable.drive(host_lines(0xC7), 0x10);
  ASSERT_EQ(printer.changes.size(), 3u);
  EXPECT_TRUE(printer.changes[1].before.nAutoFd);
  EXPECT_FALSE(printer.changes[1].after.nAutoFd);
  EXPECT_EQ(printer.changes[1].data, 0x10);
  // Lines and data that changed at the first drive carry its time. nStrobe changes only at the
  // second drive, and nInit never changes, so it stays 0.
  EXPECT_EQ(cable.changed_at(HostLine::nSelectIn), sim::microseconds(7));
  EXPECT_EQ(cable.changed_at(HostLine::Data), sim::microseconds(7));
  EXPECT_EQ(cable.changed_at(HostLine::nStrobe), sim::microseconds(9));
  EXPECT_EQ(cable.changed_at(HostLine::nInit), 0);
  EXPECT_EQ(cable.status(), 0xD8);
  // phase_name gives a lower-case, hyphenated name.
  EXPECT_EQ(phase_name(Phase::EcpReverse), "ecp-reverse");
}

}  // namespace
}  // namespace ieee1284
