// The bridge on the simulated bus: the host controller's frames, NAKs and retries against the
// bridge's FIFO, its nibble-mode device-ID read and its pace.
#include <gtest/gtest.h>

#include <string>

#include "devices/printer/printer.h"
#include "devices/printer_bridge/printer_bridge.h"
#include "platform/usb/host_controller.h"

namespace devices {
namespace {

using Bytes = std::vector<std::uint8_t>;

class BridgeOnTheBus : public ::testing::Test {
 protected:
  BridgeOnTheBus() {
    bridge.connect_printer(&printer);
    address = hc.connect(bridge);
    EXPECT_EQ(control({0x00, USB_REQUEST_SET_CONFIGURATION, 1, 0, 0}).status, USBD_STATUS_SUCCESS);
    EXPECT_EQ(control({0x01, USB_REQUEST_SET_INTERFACE, 2, 0, 0}).status, USBD_STATUS_SUCCESS);
    for (const auto endpoint : {kBridgeBulkOut, kBridgeBulkIn}) {
      hc.open_endpoint(address, {7, USB_ENDPOINT_DESCRIPTOR_TYPE, endpoint, USB_ENDPOINT_TYPE_BULK, 64, 0});
    }
  }
  ~BridgeOnTheBus() override { hc.disconnect(address); }

  // A control transfer, run to its completion.
  usb::TransferResult control(USB_SETUP_PACKET setup, Bytes* data = nullptr) {
    Bytes none;
    Bytes& buffer = data != nullptr ? *data : none;
    std::optional<usb::TransferResult> result;
    usb::TransferRequest request;
    request.address = address;
    request.setup = setup;
    request.buffer = buffer;
    request.urb_function = URB_FUNCTION_CONTROL_TRANSFER;
    request.on_complete = [&](const usb::TransferResult& r) { result = r; };
    hc.submit(std::move(request));
    EXPECT_TRUE(scheduler.run_while_not([&] { return result.has_value(); }, scheduler.now() + sim::seconds(1)));
    return result.value_or(usb::TransferResult{USBD_STATUS_CANCELED, 0});
  }

  // Sends the job in 4 KiB writes, two outstanding at a time as a spooler's overlapped writes
  // would be; returns the virtual time it took until the last write completed.
  sim::VTime write_job(const Bytes& job) {
    const sim::VTime start = scheduler.now();
    constexpr std::size_t kChunk = 4096;
    std::size_t submitted = 0;
    std::size_t completed = 0;
    std::vector<Bytes> buffers;
    buffers.reserve(job.size() / kChunk + 1);
    std::function<void()> submit_next = [&] {
      if (submitted >= job.size()) return;
      const std::size_t n = std::min(kChunk, job.size() - submitted);
      buffers.emplace_back(job.begin() + static_cast<std::ptrdiff_t>(submitted),
                           job.begin() + static_cast<std::ptrdiff_t>(submitted + n));
      submitted += n;
      usb::TransferRequest request;
      request.address = address;
      request.endpoint = kBridgeBulkOut;
      request.buffer = buffers.back();
      request.on_complete = [&, n](const usb::TransferResult& r) {
        EXPECT_EQ(r.status, USBD_STATUS_SUCCESS);
        completed += n;
        submit_next();
      };
      hc.submit(std::move(request));
    };
    submit_next();
    submit_next();
    EXPECT_TRUE(scheduler.run_while_not([&] { return completed == job.size(); }, scheduler.now() + sim::seconds(600)));
    return scheduler.now() - start;
  }

  sim::Scheduler scheduler{1};
  usb::HostController hc{scheduler};
  Printer printer;
  PrinterBridge bridge;
  std::uint8_t address = 0;
};

TEST_F(BridgeOnTheBus, GetDeviceIdIsNakedUntilTheNibbleReadIsDone) {
  Bytes buffer(256);
  const auto start = scheduler.now();
  const auto result = control({0xA1, kGetDeviceId, 0, 0, 256}, &buffer);
  ASSERT_EQ(result.status, USBD_STATUS_SUCCESS);
  buffer.resize(result.actual);
  const std::string id = kDefaultDeviceId;
  EXPECT_EQ(std::string(buffer.begin() + 2, buffer.end()), id);
  EXPECT_LT(scheduler.now() - start, sim::milliseconds(3));

  printer.set_latency(Latency::Never);
  EXPECT_EQ(control({0xA1, kGetDeviceId, 0, 0, 256}, &buffer).status, USBD_STATUS_STALL_PID);
}

// A fast printer leaves the bus as the limit, in compatibility FIFO and ECP mode alike: at least
// 90% of the 1216 bytes a frame that 64-byte bulk packets can carry.
TEST_F(BridgeOnTheBus, AFastPrinterRunsAtTheBusRateAndASlowOneAtItsOwn) {
  printer.set_speed(10'000'000, 32 * 1024);
  Bytes job(256 * 1024);
  for (std::size_t i = 0; i < job.size(); ++i) job[i] = static_cast<std::uint8_t>(i * 7);
  const double bus_bytes_per_ms = 1216;
  for (const std::uint8_t ecr : {std::uint8_t{0x40}, std::uint8_t{0x60}}) {
    SCOPED_TRACE(ecr);
    if (ecr == 0x60) {
      // ECP needs the printer in ECP mode: negotiate as the driver does (extensibility byte,
      // events 1, 3, 4 and 30), each answer in microseconds, well within a frame.
      ASSERT_EQ(control({0x40, kWriteRegister, 0x0010, 0, 0}).status, USBD_STATUS_SUCCESS);
      for (const std::uint8_t c : {std::uint8_t{0xC6}, std::uint8_t{0xC7}, std::uint8_t{0xC4}, std::uint8_t{0xC6}}) {
        ASSERT_EQ(control({0x40, kWriteRegister, static_cast<std::uint16_t>(0x0200 | c), 0, 0}).status, USBD_STATUS_SUCCESS);
      }
      scheduler.run_until(scheduler.now() + sim::milliseconds(1));
      ASSERT_EQ(printer.phase(), ieee1284::Phase::EcpForward);
    }
    ASSERT_EQ(control({0x40, kWriteRegister, static_cast<std::uint16_t>(0x0600 | ecr), 0, 0}).status, USBD_STATUS_SUCCESS);
    const double ms = static_cast<double>(write_job(job)) / sim::kTicksPerMillisecond;
    EXPECT_GT(static_cast<double>(job.size()) / ms, 0.9 * bus_bytes_per_ms);
    scheduler.run_until(scheduler.now() + sim::milliseconds(10));
    EXPECT_EQ(printer.take_output(), job);
  }

  printer.set_speed(100'000, 32 * 1024);
  scheduler.run_until(scheduler.now() + sim::seconds(1));
  const Bytes small(100'000, 0x42);
  const double seconds = static_cast<double>(write_job(small)) / sim::kTicksPerSecond;
  // All but what the printer's buffer and the bridge's FIFO hold at the end goes at 100,000 B/s.
  EXPECT_NEAR(seconds, (100'000.0 - 32 * 1024 - kForwardFifoSize) / 100'000, 0.05);
}

}  // namespace
}  // namespace devices
