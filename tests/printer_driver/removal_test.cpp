// Stop and removal while reads, writes, the interrupt read and I/O-control requests are out:
// everything ends, nothing is freed while in use, and the verifier (which ends the test process
// on a violation) stays quiet.
#include "tests/printer_driver/driver_fixture.h"

namespace krlptr_test {
namespace {

using Removal = PrinterDriverTest;

// Runs `body` on a second simulated thread; the caller polls `done`.
void in_background(sim::Scheduler& s, bool& done, std::function<void()> body) {
  s.spawn("program", [&done, body = std::move(body)] {
    body();
    done = true;
  });
}

void wait_until(const bool& done) {
  for (int i = 0; i < 1000 && !done; ++i) sleep_ms(1);
  EXPECT_TRUE(done);
}

TEST_F(Removal, UnplugMidWriteMidReadAndMidInterruptRead) {
  plug();
  bridge(0).out_room[0x01] = 64;
  on_thread([&] {
    PFILE_OBJECT file = open("KRLLPT1");
    Request write;
    start_write(file, write, std::vector<std::uint8_t>(4096, 0x20));
    Request read;
    start_read(file, read, 64);
    Request interrupt;
    start_ioctl(file, interrupt, kReadInterruptPipe, {}, 4);
    sleep_ms(10);
    unplug(0);
    wait(write);
    wait(read);
    wait(interrupt);
    EXPECT_FALSE(NT_SUCCESS(write.status));
    EXPECT_EQ(write.information, 64u);
    EXPECT_FALSE(NT_SUCCESS(read.status));
    EXPECT_FALSE(NT_SUCCESS(interrupt.status));
    EXPECT_FALSE(k_.symbolic_link_target("\\DosDevices\\KRLLPT1").has_value());
  });
}

// The removal comes while the bridge is still there (a driver update, say): the driver cancels its
// own requests rather than waiting for an answer that may never come.
TEST_F(Removal, RemovalWithTheBridgeStillPluggedCancelsWhatIsOut) {
  plug();
  bridge(0).out_room[0x01] = 0;
  on_thread([&] {
    PFILE_OBJECT file = open("KRLLPT1");
    Request write;
    start_write(file, write, {1, 2, 3});
    Request interrupt;
    start_ioctl(file, interrupt, kReadInterruptPipe, {}, 4);
    k_.pnp().remove(pdo(0), false);
    wait(write);
    wait(interrupt);
    EXPECT_EQ(write.status, STATUS_CANCELLED);
    EXPECT_EQ(interrupt.status, STATUS_CANCELLED);
    bus_->unplug(bridge(0));
    pdos_[0] = nullptr;
  });
}

// A program waits in an I/O-control request for a device ID that never comes when the bridge
// goes: the request ends, then the device object.
TEST_F(Removal, UnplugMidIoctl) {
  plug();
  bridge(0).never_answered = {0};
  on_thread([&] {
    bool done = false;
    kernel::IoResult result;
    in_background(s_, done, [&] { result = k_.device_io_control("\\DosDevices\\KRLLPT1", kGetDeviceID, {}, 64); });
    sleep_ms(20);
    EXPECT_FALSE(done);
    unplug(0);
    wait_until(done);
    EXPECT_FALSE(NT_SUCCESS(result.status));
    EXPECT_EQ(result.information, 0u);
  });
}

TEST_F(Removal, StopMidIoctlAndMidWriteThenStartAgain) {
  plug();
  bridge(0).out_room[0x01] = 0;
  bridge(0).never_answered = {0};
  on_thread([&] {
    bool done = false;
    kernel::IoResult result;
    in_background(s_, done, [&] { result = k_.device_io_control("\\DosDevices\\KRLLPT1", kGetDeviceID, {}, 64); });
    sleep_ms(20);
    PFILE_OBJECT file = nullptr;
    // The background program holds the only handle; the write comes through the kernel name.
    EXPECT_EQ(k_.pnp().send(pdo(0), IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
    wait_until(done);
    EXPECT_EQ(result.status, STATUS_CANCELLED);
    bridge(0).never_answered.clear();
    EXPECT_EQ(k_.pnp().send(pdo(0), IRP_MN_START_DEVICE), STATUS_SUCCESS);
    file = open("KRLLPT1");
    ASSERT_NE(file, nullptr);
    Request write;
    start_write(file, write, {1});
    EXPECT_EQ(k_.pnp().send(pdo(0), IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
    wait(write);
    EXPECT_EQ(write.status, STATUS_CANCELLED);
    Request refused;
    start_write(file, refused, {2});
    wait(refused);
    EXPECT_EQ(refused.status, krlptr::TNQUSB_STATUS_DEVICE_STOPPED);
    close(file);
  });
}

// Seeded runs: the unplug lands at a different moment of a job each time.
TEST_F(Removal, SeededUnplugsDuringAJob) {
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    plug();
    const std::size_t index = bridges_.size() - 1;
    bridge(index).out_room[0x01] = 200 + 97 * seed;
    on_thread([&] {
      PFILE_OBJECT file = open("KRLLPT1");
      ASSERT_NE(file, nullptr);
      Request write;
      start_write(file, write, std::vector<std::uint8_t>(1024, 0x41));
      bool done = false;
      kernel::IoResult result;
      in_background(s_, done, [&] {
        result = ioctl_on(file, ioctl_code(0x602), {}, 1);  // port status while the job runs
      });
      sleep_ms(static_cast<LONGLONG>(seed % 5));
      unplug(index);
      wait(write);
      wait_until(done);
      EXPECT_LE(write.information, bridge(index).out_data[0x01].size());
    });
  }
}

}  // namespace
}  // namespace krlptr_test
