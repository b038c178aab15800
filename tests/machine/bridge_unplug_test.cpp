// A bridge pulled out while a program's request is with it: under many interleavings (seeds) and
// unplug times, the request ends, the driver lets go of everything, and the verifier sees nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "devices/printer/printer.h"
#include "devices/printer_bridge/printer_bridge.h"
#include "machine/machine.h"
#include "machine/port_job.h"

namespace {

// I/O-control codes that reach the bridge over its control pipe: the device ID, the port status,
// the register read-out, a soft reset.
constexpr ULONG kControlCodes[] = {0x221804, 0x221808, 0x220018, 0x22180C};
constexpr unsigned kSeedsPerCase = 6;

class BridgeUnplugTest : public ::testing::TestWithParam<unsigned> {
 protected:
  std::filesystem::path folder(std::uint64_t seed) const {
    return std::filesystem::temp_directory_path() /
           ("krl-bridge-unplug-" + std::to_string(::getpid()) + "-" + std::to_string(seed));
  }
};

TEST_P(BridgeUnplugTest, MidIoctl) {
  for (unsigned i = 0; i < kSeedsPerCase; ++i) {
    const std::uint64_t seed = GetParam() * kSeedsPerCase + i + 1;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 draw(seed);
    const ULONG code = kControlCodes[draw() % std::size(kControlCodes)];
    // The bridge answers the request late (or not at all); the unplug comes before, during or after.
    const sim::VTime answer_after = sim::microseconds(static_cast<std::int64_t>(draw() % 4000));
    const sim::VTime unplug_after = sim::microseconds(static_cast<std::int64_t>(draw() % 5000));
    const bool never = draw() % 4 == 0;

    machine::MachineOptions options;
    options.folder = folder(seed);
    options.seed = seed;
    {
      machine::Machine m(options);
      m.kernel().verifier().set_mode(kernel::Verifier::Mode::Record);
      machine::PluggedBridge* bridge = nullptr;
      ASSERT_TRUE(m.run("plug", [&] { bridge = &m.plug_bridge({}); }));
      devices::FailurePlan plan;
      plan.how = never ? devices::BridgeFailure::Never : devices::BridgeFailure::Late;
      plan.delay = answer_after;
      bridge->device->fail_next(devices::BridgePipe::Control, plan);

      kernel::IoResult result;
      result.status = STATUS_PENDING;
      const sim::ThreadId asker = m.scheduler().spawn("program", [&] {
        result = m.kernel().device_io_control("\\Device\\KRLLPT1", code, std::vector<std::uint8_t>{0}, 64);
      });
      ASSERT_TRUE(m.run("unplug", [&] {
        m.scheduler().sleep_for(unplug_after);
        EXPECT_EQ(m.unplug("p1"), STATUS_SUCCESS);
      }));
      ASSERT_TRUE(m.scheduler().run_while_not([&] { return m.scheduler().finished(asker); },
                                              m.scheduler().now() + sim::seconds(5)))
          << "the request never ended";
      EXPECT_NE(result.status, STATUS_PENDING);
      EXPECT_EQ(m.kernel().find_device("\\Device\\KRLLPT1"), nullptr);
      m.shut_down();
      for (const kernel::Violation& v : m.kernel().verifier().violations()) ADD_FAILURE() << v.text;
    }
    std::filesystem::remove_all(options.folder);
  }
}

// A program writes a job through KRLLPT1 in overlapped chunks, as the port monitor does, to a printer
// slow enough that the bridge holds writes off; the bridge is pulled out (or drops off the bus by
// itself) somewhere in the job.  The job's last write ends, the bytes the driver reported written
// are the bytes the bridge took, and nothing is left behind.
TEST_P(BridgeUnplugTest, MidWrite) {
  for (unsigned i = 0; i < kSeedsPerCase; ++i) {
    const std::uint64_t seed = GetParam() * kSeedsPerCase + i + 1;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 draw(seed);
    const std::size_t job_bytes = 8 * 1024 + draw() % (96 * 1024);
    const std::size_t chunk = std::size_t{512} << (draw() % 5);
    const sim::VTime unplug_after = sim::microseconds(static_cast<std::int64_t>(draw() % 600'000));
    const bool vanish = draw() % 3 == 0;
    const std::size_t vanish_after = draw() % job_bytes;

    machine::MachineOptions options;
    options.folder = folder(seed);
    options.seed = seed;
    {
      machine::Machine m(options);
      m.kernel().verifier().set_mode(kernel::Verifier::Mode::Record);
      machine::PrinterBridgeOptions bridge_options;
      bridge_options.printer_options.bytes_per_second = 50'000;
      bridge_options.printer_options.buffer_size = 4096;
      devices::PrinterBridge* bridge = nullptr;
      devices::Printer* printer = nullptr;
      ASSERT_TRUE(m.run("plug", [&] {
        machine::PluggedBridge& plugged = m.plug_bridge(bridge_options);
        bridge = plugged.device;
        printer = plugged.printer;
      }));
      if (vanish) bridge->vanish_after(devices::BridgePipe::BulkOut, vanish_after);
      std::vector<std::uint8_t> job(job_bytes);
      for (std::uint8_t& b : job) b = static_cast<std::uint8_t>(draw());
      machine::PortJobOptions job_options;
      job_options.chunk = chunk;
      std::optional<machine::PortJob> writer;
      writer.emplace(m, job, job_options);
      if (!vanish) {
        ASSERT_TRUE(m.run("unplug", [&] {
          m.scheduler().sleep_for(unplug_after);
          EXPECT_EQ(m.unplug("p1"), STATUS_SUCCESS);
        }));
      }
      ASSERT_TRUE(m.scheduler().run_while_not([&] { return writer->finished() && m.find_bridge("p1") == nullptr; },
                                              m.scheduler().now() + sim::seconds(30)))
          << "the job's write never ended";
      const machine::PortJobResult result = writer->result();
      writer.reset();
      EXPECT_EQ(result.open_error, 0U);
      EXPECT_LE(result.written, job.size());
      if (result.written < job.size()) {
        EXPECT_FALSE(NT_SUCCESS(result.status)) << std::hex << result.status;
      }
      // What the driver reported written is what the bridge took: in the printer or still in the FIFO.
      EXPECT_EQ(printer->bytes_received() + bridge->port().forward_pending(), result.written);
      const std::vector<std::uint8_t> printed = printer->take_output();
      EXPECT_TRUE(std::equal(printed.begin(), printed.end(), job.begin())) << "the printer got other bytes";
      EXPECT_EQ(m.kernel().find_device("\\Device\\KRLLPT1"), nullptr);
      m.shut_down();
      for (const kernel::Violation& v : m.kernel().verifier().violations()) ADD_FAILURE() << v.text;
    }
    std::filesystem::remove_all(options.folder);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, BridgeUnplugTest, ::testing::Range(0U, 4U));

}  // namespace
