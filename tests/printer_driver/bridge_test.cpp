// The driver with the bridge model and a printer on its cable: a print job end to end, a printer
// out of paper, its status and device ID, the registers and the interrupt reports.
#include "devices/printer/printer.h"
#include "devices/printer_bridge/printer_bridge.h"
#include "tests/printer_driver/driver_fixture.h"

namespace krlptr_test {
namespace {

using V = std::vector<std::uint8_t>;

// Each test starts with the bridge model, its printer attached, already plugged in. The destructor
// unplugs on the driver's thread only if pdos_[0] is still set.
class WithBridge : public PrinterDriverTest {
 protected:
  WithBridge() {
    bridge_.connect_printer(&printer_);
    plug_device(bridge_);
  }
  ~WithBridge() override {
    on_thread([this] {
      if (pdos_[0] != nullptr) unplug(0);
    });
  }
  // Declared before bridge_, so the printer is built first and destroyed last, outliving the
  // bridge that holds a pointer to it.
  devices::Printer printer_{devices::PrinterOptions{1'000'000, 4096, std::string(devices::kDefaultDeviceId)}};
  devices::PrinterBridge bridge_;
};

// Letters A to Z repeating: byte 27 is 'B', as 27 % 26 is 1.
V job(std::size_t size) {
  V bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>('A' + i % 26);
  return bytes;
}

TEST_F(WithBridge, AJobReachesThePrinterWhole) {
  EXPECT_EQ(bridge_.alternate_setting(), 2);
  const V data = job(20000);
  on_thread([&] {
    PFILE_OBJECT file = open("KRLLPT1");
    // Four full 4096-byte writes, then a last one of 20000 - 16384 = 3616 bytes, each waited for
    // before the next.
    for (std::size_t at = 0; at < data.size(); at += 4096) {
      Request write;
      start_write(file, write, V(data.begin() + static_cast<std::ptrdiff_t>(at),
                                 data.begin() + static_cast<std::ptrdiff_t>(std::min(at + 4096, data.size()))));
      wait(write);
      ASSERT_EQ(write.status, STATUS_SUCCESS);
      EXPECT_EQ(write.information, std::min<std::size_t>(4096, data.size() - at));
    }
    close(file);
    // Gives the bridge and printer time to drain before the output is compared.
    sleep_ms(100);
  });
  EXPECT_EQ(printer_.take_output(), data);
}

// Out of paper the printer takes nothing more; the write stays out and the port status says why.
TEST_F(WithBridge, PaperOutStallsTheWriteAndThePortStatusSaysWhy) {
  on_thread([&] {
    PFILE_OBJECT file = open("KRLLPT1");
    // 0x18 and 0x30 are the port-status bytes for a ready printer and for one out of paper.
    const auto ready = ioctl_on(file, kGetPortStatus, {}, 1);
    ASSERT_EQ(ready.status, STATUS_SUCCESS);
    EXPECT_EQ(ready.output, V{0x18});
    printer_.set_paper(false);
    Request write;
    start_write(file, write, job(64 * 1024));
    sleep_ms(500);
    EXPECT_FALSE(write.finished);
    const auto out = ioctl_on(file, kGetPortStatus, {}, 1);
    EXPECT_EQ(out.output, V{0x30});
    printer_.set_paper(true);
    // Once paper returns, the pending write completes with all 65536 bytes.
    wait(write);
    EXPECT_EQ(write.status, STATUS_SUCCESS);
    EXPECT_EQ(write.information, 64u * 1024);
    close(file);
  });
}

TEST_F(WithBridge, UnplugWhileThePrinterIsOutOfPaper) {
  on_thread([&] {
    PFILE_OBJECT file = open("KRLLPT1");
    printer_.set_paper(false);
    Request write;
    start_write(file, write, job(64 * 1024));
    Request status_report;
    start_ioctl(file, status_report, kReadInterruptPipe, {}, 4);
    sleep_ms(50);
    // Unplugging with both requests pending completes each; the write fails having moved only part
    // of the job.
    unplug(0);
    wait(write);
    wait(status_report);
    EXPECT_FALSE(NT_SUCCESS(write.status));
    EXPECT_LT(write.information, 64u * 1024);
  });
}

TEST_F(WithBridge, TheDeviceIdComesFromThePrinterAndDescribesTheDevice) {
  const auto id = ioctl("KRLLPT1", kGetDeviceID, {}, 100);
  // The IOCTL returns the ID without the bridge's two-byte length prefix.
  EXPECT_EQ(std::string(id.output.begin(), id.output.end()), devices::kDefaultDeviceId);
  // The output buffer is 8 + 136 bytes, and the model name is read as a C string at offset 80.
  const auto list = ioctl("KRLLPT", kGetAdvDeviceInstances, {0, 0, 0, 0}, 8 + 136);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(list.output.data() + 8 + 72)), "Model 7");
}

TEST_F(WithBridge, TheRegisterRecordShowsThePowerOnControlAndAReadyPrinter) {
  const auto record = ioctl("KRLLPT1", kRead1284Register, {0}, 9);
  ASSERT_EQ(record.information, 9u);
  EXPECT_EQ(record.output[2] & 0xF8, 0xD8);  // status: ready
  EXPECT_EQ(record.output[3], 0xCC);         // control at power-on
  // Mode 2 lands in the top three bits of byte 7, the extended control register.
  EXPECT_EQ(ioctl("KRLLPT1", k1284SetMode, {2}, 0).status, STATUS_SUCCESS);
  const auto after = ioctl("KRLLPT1", kRead1284Register, {0}, 9);
  EXPECT_EQ(after.output[7] >> 5, 2);  // extended control: compatibility FIFO
}

TEST_F(WithBridge, TheInterruptReadReportsAChangedStatus) {
  on_thread([&] {
    PFILE_OBJECT file = open("KRLLPT1");
    Request report;
    // The read is started before the change, so it is pending when the printer goes offline and
    // completes with a 4-byte report.
    start_ioctl(file, report, kReadInterruptPipe, {}, 4);
    sleep_ms(20);
    printer_.set_online(false);
    wait(report);
    EXPECT_EQ(report.status, STATUS_SUCCESS);
    EXPECT_EQ(report.information, 4u);
    close(file);
  });
}

}  // namespace
}  // namespace krlptr_test
