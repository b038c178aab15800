// ReadPort: whole 64-byte packets of what the printer sends back, a short wait when nothing
// comes, and real errors reported as errors.
#include "devices/printer_bridge/printer_bridge.h"
#include "tests/port_monitor/monitor_fixture.h"

namespace monitor_test {
namespace {

// Controls passed to the driver through GetPrinterDataFromPort; turn_to_reverse sends them in this
// order.
constexpr DWORD kSetMode = 0x220034;
constexpr DWORD kForwardToReverse = 0x22003C;

struct Read {
  BOOL ok = FALSE;
  DWORD error = 0;
  DWORD count = 0;
  std::vector<BYTE> data;
  // Virtual milliseconds spent inside ReadPort.
  std::int64_t ms = 0;
  bool transfer_ended = false;
};

class ReadPortTest : public MonitorTest {
 protected:
  Read read(HANDLE port, DWORD size) {
    Read result;
    in_program([&] {
      // The buffer is filled with 0xEE, and only the first count bytes, capped at size, are kept,
      // so stale bytes are never compared.
      std::vector<BYTE> buffer(size, 0xEE);
      const sim::VTime start = machine_.scheduler().now();
      result.ok = monitor_.pfnReadPort(port, buffer.data(), size, &result.count);
      result.error = GetLastError();
      result.ms = elapsed_ms(start);
      // Internal holds the overlapped read's NTSTATUS; any value other than STATUS_PENDING means
      // the transfer is no longer running.
      result.transfer_ended = static_cast<NTSTATUS>(record(port)->ReadOverlapped.Internal) != STATUS_PENDING;
      result.data.assign(buffer.begin(), buffer.begin() + std::min(result.count, size));
    });
    return result;
  }
  // The bridge and printer in ECP reverse, through controls the monitor passes on to the driver.
  void turn_to_reverse(HANDLE port) {
    in_program([&] {
      char mode[] = {3};
      DWORD returned = 0;
      ASSERT_TRUE(monitor_.pfnGetPrinterDataFromPort(port, kSetMode, nullptr, mode, 1, nullptr, 0, &returned));
      ASSERT_TRUE(
          monitor_.pfnGetPrinterDataFromPort(port, kForwardToReverse, nullptr, nullptr, 0, nullptr, 0, &returned));
    });
  }
};

TEST_F(ReadPortTest, ReadsWholePacketsOfWhatThePrinterSends) {
  machine::PluggedBridge& bridge = plug();
  load();
  HANDLE port = start();
  // Reverse mode is set before the printer's reply is queued, and 20 ms are allowed for it to
  // arrive.
  turn_to_reverse(port);
  std::vector<std::uint8_t> reply(100);
  for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<std::uint8_t>(i);
  bridge.printer->reply(reply);
  machine_.advance(sim::milliseconds(20));

  const Read short_buffer = read(port, 63);  // less than a packet: no read at all
  EXPECT_TRUE(short_buffer.ok);
  EXPECT_EQ(short_buffer.count, 0u);
  EXPECT_EQ(short_buffer.ms, 0);
  EXPECT_EQ(short_buffer.data, std::vector<BYTE>{});

  // Of the 100 bytes waiting, the first read returns one whole 64-byte packet even though the
  // buffer holds 100, and the next read returns the remaining 36.
  const Read first = read(port, 100);
  EXPECT_TRUE(first.ok);
  ASSERT_EQ(first.count, 64u);
  EXPECT_EQ(first.data, std::vector<BYTE>(reply.begin(), reply.begin() + 64));
  const Read rest = read(port, 100);
  EXPECT_TRUE(rest.ok);
  ASSERT_EQ(rest.count, 36u);
  EXPECT_EQ(rest.data, std::vector<BYTE>(reply.begin() + 64, reply.end()));
  finish(port);
}

TEST_F(ReadPortTest, NothingWithinTheWaitIsSuccessWithNoBytes) {
  plug();
  load();
  HANDLE port = start();
  const Read nothing = read(port, 64);
  EXPECT_TRUE(nothing.ok);
  EXPECT_EQ(nothing.error, 0u);
  EXPECT_EQ(nothing.count, 0u);
  // The window from 1500 to 1600 virtual ms pins the length of the wait.
  EXPECT_GE(nothing.ms, 1500);
  EXPECT_LT(nothing.ms, 1600);
  EXPECT_TRUE(nothing.transfer_ended);  // the cancelled read is over before ReadPort returns
  finish(port);
}

TEST_F(ReadPortTest, AReadThatFailsIsAnError) {
  machine::PluggedBridge& bridge = plug();
  load();
  HANDLE port = start();
  // The next bulk-in transfer fails, so the read must fail well before the 1500 ms wait.
  bridge.device->fail_next(devices::BridgePipe::BulkIn, {devices::BridgeFailure::Error});
  const Read failed = read(port, 64);
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.error, 0u);
  EXPECT_EQ(failed.count, 0u);
  EXPECT_LT(failed.ms, 1500);
  // The document stays open after unplug; finish still expects EndDocPort and ClosePort to succeed
  // on it.
  unplug("p1");
  const Read refused = read(port, 64);  // the driver refuses at once
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error, 0u);
  EXPECT_NE(refused.error, ERROR_IO_PENDING);
  EXPECT_EQ(refused.ms, 0);
  finish(port);
}

}  // namespace
}  // namespace monitor_test
