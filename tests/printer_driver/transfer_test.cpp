// Open and close, reads and writes on the bulk pipes, and the held interrupt read.
#include "tests/printer_driver/driver_fixture.h"

namespace krlptr_test {
namespace {

using Transfers = PrinterDriverTest;

TEST_F(Transfers, OneHandlePerDevice) {
  plug();
  on_thread([&] {
    PFILE_OBJECT file = open("KRLLPT1");
    ASSERT_NE(file, nullptr);
    NTSTATUS second = STATUS_SUCCESS;
    EXPECT_EQ(open("KRLLPT1", &second), nullptr);
    EXPECT_EQ(second, krlptr::TNQUSB_STATUS_ALREADY_OPEN);
    EXPECT_EQ(close(file), STATUS_SUCCESS);
    PFILE_OBJECT again = open("KRLLPT1");
    EXPECT_NE(again, nullptr);
    close(again);
  });
}

TEST_F(Transfers, AWriteReportsTheBytesTheBridgeTookAndAReadReturnsAtAShortPacket) {
  plug();
  bridge(0).in_data[0x82] = {1, 2, 3, 4, 5};
  on_thread([&] {
    PFILE_OBJECT file = open("KRLLPT1");
    std::vector<std::uint8_t> data(300);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    Request write;
    start_write(file, write, data);
    EXPECT_EQ(write.returned, STATUS_PENDING);
    wait(write);
    EXPECT_EQ(write.status, STATUS_SUCCESS);
    EXPECT_EQ(write.information, 300u);
    EXPECT_EQ(bridge(0).out_data[0x01], data);

    Request read;
    start_read(file, read, 64);
    wait(read);
    EXPECT_EQ(read.status, STATUS_SUCCESS);
    ASSERT_EQ(read.information, 5u);
    EXPECT_EQ(std::vector<std::uint8_t>(read.buffer.begin(), read.buffer.begin() + 5),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    close(file);
  });
}

TEST_F(Transfers, ASecondWriteIsRefusedWhileTheFirstIsOutAndAcceptedAfterIt) {
  plug();
  bridge(0).out_room[0x01] = 0;  // the printer takes nothing yet
  on_thread([&] {
    PFILE_OBJECT file = open("KRLLPT1");
    Request first;
    start_write(file, first, {1, 2, 3});
    Request second;
    start_write(file, second, {4});
    wait(second);
    EXPECT_EQ(second.status, krlptr::TNQUSB_STATUS_PIPE_IN_USE);
    EXPECT_EQ(second.returned, krlptr::TNQUSB_STATUS_PIPE_IN_USE);
    bridge(0).out_room[0x01] = 100;
    bridge(0).signals->endpoint_ready(0x01);
    wait(first);
    EXPECT_EQ(first.information, 3u);
    Request third;
    start_write(file, third, {5, 6});
    wait(third);
    EXPECT_EQ(third.status, STATUS_SUCCESS);
    EXPECT_EQ(bridge(0).out_data[0x01], (std::vector<std::uint8_t>{1, 2, 3, 5, 6}));
    close(file);
  });
}

// Zero bytes: done at once, with no memory descriptor list to send and no traffic on the bus.
TEST_F(Transfers, ZeroByteReadsAndWritesCompleteAtOnceWithoutTraffic) {
  plug();
  on_thread([&] {
    PFILE_OBJECT file = open("KRLLPT1");
    const std::size_t packets = bridge(0).packets.size();
    Request write;
    start_write(file, write, {});
    EXPECT_EQ(write.returned, STATUS_SUCCESS);
    wait(write);
    Request read;
    start_read(file, read, 0);
    EXPECT_EQ(read.returned, STATUS_SUCCESS);
    wait(read);
    EXPECT_EQ(read.information, 0u);
    EXPECT_EQ(bridge(0).packets.size(), packets);
    close(file);
  });
}

TEST_F(Transfers, AnAlternateSettingWithoutThePipesRefusesReadsWritesAndTheInterruptRead) {
  plug();
  on_thread([&] {
    PFILE_OBJECT file = open("KRLLPT1");
    EXPECT_EQ(ioctl_on(file, kSetCurrentInterface, {0}, 0).status, STATUS_SUCCESS);
    Request read;
    start_read(file, read, 8);
    wait(read);
    EXPECT_EQ(read.status, krlptr::TNQUSB_STATUS_NO_READ_PIPE);
    EXPECT_EQ(ioctl_on(file, kReadInterruptPipe, {}, 4).status, krlptr::TNQUSB_STATUS_NO_INTERFACE);
    EXPECT_EQ(ioctl_on(file, kSetCurrentInterface, {2}, 0).status, STATUS_SUCCESS);
    close(file);
  });
}

// The bridge took 64 bytes before the printer stopped; cancelling the write must say so, or the
// spooler sends them twice.
TEST_F(Transfers, ACancelledWriteReportsTheBytesAlreadyTaken) {
  plug();
  bridge(0).out_room[0x01] = 100;
  on_thread([&] {
    PFILE_OBJECT file = open("KRLLPT1");
    Request write;
    start_write(file, write, std::vector<std::uint8_t>(200, 0x55));
    sleep_ms(20);
    EXPECT_EQ(ioctl_on(file, kCancelPipe, {0}, 0).status, STATUS_SUCCESS);
    wait(write);
    EXPECT_EQ(write.status, STATUS_CANCELLED);
    EXPECT_EQ(write.information, 64u);
    EXPECT_EQ(bridge(0).out_data[0x01].size(), 64u);
    // The pipe is free again once the cancelled write completed.
    Request next;
    bridge(0).out_room[0x01] = 1000;
    start_write(file, next, {7});
    wait(next);
    EXPECT_EQ(next.status, STATUS_SUCCESS);
    close(file);
  });
}

// After a close the old write is still with the bus; a new handle's write owns the pipe, and the
// old write's completion must not release it.
TEST_F(Transfers, AnOldRequestsCompletionLeavesTheNewerRequestsOwnership) {
  plug();
  bridge(0).out_room[0x01] = 0;
  on_thread([&] {
    PFILE_OBJECT file = open("KRLLPT1");
    Request old_write;
    start_write(file, old_write, {1});
    close(file);
    file = open("KRLLPT1");
    bridge(0).in_data[0x82] = {};
    Request read;
    start_read(file, read, 8);
    Request newer;
    start_write(file, newer, {2});
    EXPECT_EQ(newer.returned, STATUS_PENDING);
    // The old write ends (cancelled), the newer one still owns the write pipe.
    IoCancelIrp(old_write.irp);
    wait(old_write);
    EXPECT_EQ(ext(0)->WriteIrp, newer.irp);
    EXPECT_EQ(ext(0)->PipeList[0].InUse, 1);
    Request third;
    start_write(file, third, {3});
    wait(third);
    EXPECT_EQ(third.status, krlptr::TNQUSB_STATUS_PIPE_IN_USE);
    bridge(0).out_room[0x01] = 10;
    bridge(0).signals->endpoint_ready(0x01);
    wait(newer);
    EXPECT_EQ(newer.status, STATUS_SUCCESS);
    EXPECT_EQ(ext(0)->PipeList[0].InUse, 0);
    IoCancelIrp(read.irp);
    wait(read);
    close(file);
  });
}

TEST_F(Transfers, AWriteRefusedForWantOfMemoryLeavesThePipeFree) {
  plug();
  on_thread([&] {
    PFILE_OBJECT file = open("KRLLPT1");
    Request refused;
    k_.verifier().fail_nth_allocation(2);  // the first is the test's own request
    start_write(file, refused, {1, 2});
    wait(refused);
    EXPECT_EQ(refused.status, STATUS_INSUFFICIENT_RESOURCES);
    Request next;
    start_write(file, next, {3});
    wait(next);
    EXPECT_EQ(next.status, STATUS_SUCCESS);
    close(file);
  });
}

TEST_F(Transfers, TheInterruptReadIsHeldUntilAReportArrives) {
  plug();
  on_thread([&] {
    PFILE_OBJECT file = open("KRLLPT1");
    EXPECT_EQ(ioctl_on(file, kReadInterruptPipe, {}, 3).status, krlptr::TNQUSB_STATUS_BAD_BUFFER_LENGTH);
    Request held;
    start_ioctl(file, held, kReadInterruptPipe, {}, 4);
    EXPECT_EQ(held.returned, STATUS_PENDING);
    // A second read would replace the first: refused.
    EXPECT_EQ(ioctl_on(file, kReadInterruptPipe, {}, 4).status, krlptr::TNQUSB_STATUS_PIPE_IN_USE);
    const std::vector<std::uint8_t> report{0xD8, 0xCC, 0x01, 0x02};
    bridge(0).push_in(0x83, report);
    wait(held);
    EXPECT_EQ(held.status, STATUS_SUCCESS);
    EXPECT_EQ(held.information, 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(held.buffer.begin(), held.buffer.begin() + 4), report);
    EXPECT_EQ(ext(0)->InterruptPending, 0);
    close(file);
  });
}

// Every way the held interrupt read can end completes it exactly once (the verifier reports a
// second completion; a missing one leaves the wait hanging).
TEST_F(Transfers, TheHeldInterruptReadEndsOnceWhateverEndsIt) {
  plug();
  on_thread([&] {
    PFILE_OBJECT file = open("KRLLPT1");
    Request by_pipe;
    start_ioctl(file, by_pipe, kReadInterruptPipe, {}, 4);
    EXPECT_EQ(ioctl_on(file, kCancelPipe, {2}, 0).status, STATUS_SUCCESS);
    wait(by_pipe);
    EXPECT_EQ(by_pipe.status, STATUS_CANCELLED);

    Request by_cancel;
    start_ioctl(file, by_cancel, kReadInterruptPipe, {}, 4);
    IoCancelIrp(by_cancel.irp);
    wait(by_cancel);
    EXPECT_EQ(by_cancel.status, STATUS_CANCELLED);

    Request by_stall;
    bridge(0).fail[0x83] = {usb::Handshake::Stall};
    start_ioctl(file, by_stall, kReadInterruptPipe, {}, 4);
    bridge(0).signals->endpoint_ready(0x83);
    wait(by_stall);
    EXPECT_FALSE(NT_SUCCESS(by_stall.status));
    EXPECT_EQ(by_stall.information, 0u);
    EXPECT_EQ(ext(0)->InterruptIrp, nullptr);
    close(file);
  });
}

}  // namespace
}  // namespace krlptr_test
