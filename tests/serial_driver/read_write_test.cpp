// Write and Read: what the rings take and give, where their indices end up, how long the calls
// wait, how a full transmit queue is reported, and the queue status.
#include <array>
#include <cstring>

#include "devices/serial_adapter/scripted_peer.h"
#include "platform/vmm/vmm.h"
#include "tests/serial_driver/queue_fixture.h"

namespace krlusb_test {
namespace {

using namespace krlusb;
using devices::VendorRequest;

class ReadWriteTest : public QueueTest {
 protected:
  // Output held by the adapter: written bytes stay in the transmit queue.
  void hold_output() { port()->Int_flag = IF_STOP_OUT; }
  void set_timeouts(_COMMTIMEOUTS timeouts) { pd()->COMMTO = timeouts; }
  _COMSTAT queue_status() {
    _COMSTAT status{};
    in_driver([&] { functions().pPortGetQueueStatus(pd(), &status); });
    return status;
  }
  std::array<UCHAR, 16> client_tx_{};
  std::array<UCHAR, 128> client_tx128_{};
  std::vector<std::uint8_t> rx_ring_ = std::vector<std::uint8_t>(16);
};

TEST_F(ReadWriteTest, BelowAPlainRateOf2400TheInternalRingTakesOneBytePerCall) {
  struct Case {
    const char* what;
    ULONG baud;
    bool client_queue;
    ULONG queued;
  };
  const Case cases[] = {
      {"1200 baud", 1200, false, 1},
      {"2399 baud", 2399, false, 1},
      {"no rate set yet", 0, false, 1},
      {"2400 baud", 2400, false, 10},
      {"index code of 1200 baud", 0xFF13, false, 10},
      {"client queue at 1200 baud", 1200, true, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.client_queue ? setup(nullptr, 0, client_tx_.data(), 16) : setup(nullptr, 0), 1);
    hold_output();
    port()->m_dcb.BaudRate = c.baud;
    const Transfer t = write(pattern(10));
    EXPECT_EQ(t.result, 1);
    EXPECT_EQ(t.count, c.queued);
    EXPECT_EQ(pd()->QOutCount, c.queued);
    EXPECT_EQ(pd()->dwCommError, 0U) << "a clamped write is not a full queue";
  }
}

// Write starts an idle pump whether or not anything is due (the start replaces the idle pump's
// request); a Read that returns nothing leaves InRead set, as nothing reads it.
TEST_F(ReadWriteTest, WriteStartsAnIdlePumpAndAnEmptyReadLeavesInReadSet) {
  ASSERT_EQ(setup(nullptr, 1024), 1);
  m().advance(sim::milliseconds(5));
  ASSERT_EQ(port()->OutPipeStop, 1);
  const std::size_t mark = log_mark();
  EXPECT_EQ(write({}).count, 0U);
  EXPECT_TRUE(logged_since(mark, "KRLUSB.SYS: Free OUT IRP"));
  EXPECT_TRUE(logged_since(mark, "KRLUSB.SYS: QOutCount=0x00, OutPipeStatus=0 "));
  EXPECT_EQ(port()->OutPipeStop, 1);

  EXPECT_EQ(read(4).count, 0U);
  EXPECT_EQ(port()->InRead, 1);
  firmware(*adapter_).queue_bulk_in(pattern(1, 0x41));
  m().advance(sim::milliseconds(5));
  EXPECT_EQ(read(4).count, 1U);
  EXPECT_EQ(port()->InRead, 0);
}

TEST_F(ReadWriteTest, AFullQueueTakesWhatFitsAndTheNextCallReportsIt) {
  ASSERT_EQ(setup(nullptr, 0, client_tx_.data(), 16), 1);
  hold_output();
  EXPECT_EQ(write(pattern(10)).count, 10U);
  Transfer t = write(pattern(10));
  EXPECT_EQ(t.result, 1);
  EXPECT_EQ(t.count, 6U);
  EXPECT_EQ(pd()->dwCommError, CE_TXFULL);

  // Read reports the error and leaves it pending; Write reports it and clears it.
  t = read(1);
  EXPECT_EQ(t.result, 0);
  EXPECT_EQ(pd()->dwLastError, static_cast<LONG>(CE_TXFULL));
  EXPECT_EQ(pd()->dwCommError, CE_TXFULL);
  EXPECT_TRUE(logged("KRLUSB.SYS: Exit Read() (Pending error)"));
  t = write(pattern(1));
  EXPECT_EQ(t.result, 1);
  EXPECT_EQ(t.count, 0U);
  EXPECT_EQ(pd()->dwLastError, static_cast<LONG>(CE_TXFULL));
  EXPECT_EQ(pd()->dwCommError, 0U);
  EXPECT_TRUE(logged("KRLUSB.SYS: Exit Write() (Pending error)"));

  // Into the full queue nothing goes, and the error is recorded again.
  t = write(pattern(1));
  EXPECT_EQ(t.result, 1);
  EXPECT_EQ(t.count, 0U);
  EXPECT_EQ(pd()->dwCommError, CE_TXFULL);
  EXPECT_EQ(pd()->QOutCount, 16U);
}

TEST_F(ReadWriteTest, WritesWrapAtTheEndOfEitherRing) {
  struct Step {
    ULONG length;
    ULONG put_after;
  };
  struct Case {
    const char* what;
    bool internal;
    ULONG start;  // put and get index of the empty ring before the first write
    std::vector<Step> steps;
  };
  const Case cases[] = {
      // A copy that ends at the end leaves the put index at the size; the next starts at 0.
      // The internal ring comes first: a client queue keeps the port in its mode.
      {"internal ring, end reached exactly", true, 4086, {{10, 4096}, {5, 5}}},
      {"internal ring, wrap inside one write", true, 4090, {{20, 14}}},
      {"client ring, end reached exactly", false, 6, {{10, 16}, {5, 5}}},
      {"client ring, wrap inside one write", false, 12, {{8, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.internal ? setup(nullptr, 0) : setup(nullptr, 0, client_tx_.data(), 16), 1);
    hold_output();
    port()->m_dcb.BaudRate = 0xFF1B;
    pd()->QOutPut = pd()->QOutGet = c.start;
    port()->TxQPut = port()->TxQGet = c.start;
    const ULONG size = pd()->QOutSize;
    std::vector<std::uint8_t> expected(size, 0);
    std::memcpy(expected.data(), pd()->QOutAddr, size);
    ULONG at = c.start;
    std::uint8_t next = 1;
    for (const Step& step : c.steps) {
      const std::vector<std::uint8_t> bytes = pattern(step.length, next);
      for (std::uint8_t b : bytes) expected[at++ % size] = b;
      at %= size;
      next = static_cast<std::uint8_t>(next + step.length);
      ASSERT_EQ(write(bytes).count, step.length);
      EXPECT_EQ(pd()->QOutPut, step.put_after);
    }
    EXPECT_EQ(std::memcmp(pd()->QOutAddr, expected.data(), size), 0);
    if (c.internal) {
      // The serial stack sees the internal ring as its transmit queue.
      EXPECT_EQ(pd()->QOutAddr, port()->TxQAddr);
      EXPECT_EQ(pd()->QOutSize, port()->TxQSize);
      EXPECT_EQ(pd()->QOutCount, port()->TxQCount);
      EXPECT_EQ(pd()->QOutPut, port()->TxQPut);
      EXPECT_EQ(pd()->QOutGet, port()->TxQGet);
    }
  }
}

TEST_F(ReadWriteTest, WrittenBytesReachTheAdapterInOrderAcrossTheRingsEnd) {
  ASSERT_EQ(setup(nullptr, 1024), 1);
  port()->m_dcb.BaudRate = 0xFF1B;
  // Each write waits until the pump has taken its bytes, so three of them wrap the 4096-byte ring.
  set_timeouts({0, 0, 0, 0, 5000});
  std::vector<std::uint8_t> sent;
  for (std::uint8_t first : {std::uint8_t{0}, std::uint8_t{100}, std::uint8_t{200}}) {
    const std::vector<std::uint8_t> bytes = pattern(3000, first);
    const Transfer t = write(bytes);
    ASSERT_EQ(t.count, 3000U);
    EXPECT_EQ(pd()->QOutCount, 0U);
    EXPECT_LT(t.took, sim::seconds(1));
    sent.insert(sent.end(), bytes.begin(), bytes.end());
  }
  m().advance(sim::milliseconds(20));
  EXPECT_EQ(firmware(*adapter_).take_bulk_out(), sent);
}

// The pump takes a chunk out of the count when it hands it to the USB stack, but the adapter reads
// the chunk's bytes from the ring only when it accepts the packet.
TEST_F(ReadWriteTest, BytesOfAChunkTheAdapterHasNotTakenYetAreNeverOverwritten) {
  ASSERT_EQ(setup(nullptr, 1024, client_tx128_.data(), 128), 1);
  adapter_->device->fail_next(devices::Pipe::BulkOut, devices::PipeFailure::Never);
  ASSERT_EQ(write(pattern(100, 1)).count, 100U);
  m().advance(sim::milliseconds(5));
  ASSERT_EQ(pd()->QOutCount, 36U) << "the first chunk is out";

  // 92 bytes are free by the count, 64 of them still being sent.
  EXPECT_EQ(write(pattern(100, 101)).count, 28U);
  EXPECT_EQ(std::memcmp(client_tx128_.data(), pattern(64, 1).data(), 64), 0);

  LONG error = 0;
  in_driver([&] { functions().pPortClearError(pd(), nullptr, &error); });
  EXPECT_EQ(error, static_cast<LONG>(CE_TXFULL));

  // A purge empties the ring, which starts again just past the chunk still being sent: the next
  // write finds the rest of the ring free and leaves the chunk alone.
  in_driver([&] { functions().pPortPurge(pd(), PURGE_TRANSMIT); });
  EXPECT_EQ(write(pattern(10, 201)).count, 10U);
  EXPECT_EQ(pd()->dwCommError, 0U);
  EXPECT_EQ(std::memcmp(client_tx128_.data(), pattern(64, 1).data(), 64), 0);

  adapter_->device->fail_next(devices::Pipe::BulkOut, devices::PipeFailure::Never, 0);
  m().advance(sim::milliseconds(5));
  std::vector<std::uint8_t> expected = pattern(64, 1);
  const std::vector<std::uint8_t> after = pattern(10, 201);
  expected.insert(expected.end(), after.begin(), after.end());
  EXPECT_EQ(firmware(*adapter_).take_bulk_out(), expected);
}

// A program writing a long text through a slow line: the ring is full most of the time, and the
// adapter takes each packet only when its UART has room.
TEST_F(ReadWriteTest, ALongWriteThroughASlowLineArrivesWhole) {
  in_driver([] { KRLUSB_DeleteAll(); });
  machine::SerialAdapterOptions options;  // the adapter's own UART firmware
  options.port_number = "6";
  auto& line_adapter = plug(options);
  ASSERT_NE(create_port("COM6"), nullptr);
  ASSERT_NE(open_port("COM6"), nullptr);
  std::vector<std::uint8_t> text(12000);
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  in_driver([&] {
    _DCB dcb = port()->m_dcb;
    dcb.BaudRate = 0xFF18;  // 9600
    ASSERT_EQ(functions().pPortSetCommState(pd(), &dcb, fBaudRate | fXonLim | fXoffLim), 1);
    ASSERT_EQ(functions().pPortSetup(pd(), nullptr, 4096, nullptr, 0), 1);
    for (std::size_t at = 0; at < text.size();) {
      ULONG count = 0;
      LONG error = 0;
      functions().pPortWrite(pd(), text.data() + at, static_cast<ULONG>(text.size() - at), &count);
      functions().pPortClearError(pd(), nullptr, &error);
      at += count;
      Time_Slice_Sleep(3);
    }
  });
  m().advance(sim::seconds(15));
  EXPECT_EQ(m().line_peer(line_adapter.name).take_received(), text);
}

TEST_F(ReadWriteTest, WriteWaitsOnlyItsConstantTimeOutForAQueueThatDoesNotDrain) {
  ASSERT_EQ(setup(nullptr, 0), 1);
  hold_output();
  port()->m_dcb.BaudRate = 0xFF1B;
  set_timeouts({0, 0, 0, 1000, 50});
  const Transfer t = write(pattern(5));
  EXPECT_EQ(t.count, 5U);
  EXPECT_EQ(t.took, sim::milliseconds(50));
}

TEST_F(ReadWriteTest, ReadTakesBytesAcrossTheEndOfTheRing) {
  struct Case {
    const char* what;
    ULONG get;
    ULONG count;
    ULONG wanted;
    std::vector<std::uint8_t> bytes;
    ULONG get_after;
  };
  const Case cases[] = {
      {"wrap inside the read", 12, 8, 8, {12, 13, 14, 15, 0, 1, 2, 3}, 4},
      {"get index at the size", 16, 3, 3, {0, 1, 2}, 3},
      {"read ending at the end", 10, 6, 6, {10, 11, 12, 13, 14, 15}, 16},
      {"fewer than queued", 4, 6, 3, {4, 5, 6}, 7},
      {"more than queued", 4, 2, 9, {4, 5}, 6},
  };
  ASSERT_EQ(setup(nullptr, 0), 1);
  rx_ring_ = pattern(16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    own_receive_ring(rx_ring_, c.get, c.count);
    port()->m_NfyFlags = NF_RECEIVE_SENT | NF_TRANSMIT_SENT;
    port()->QueueStatus = 0x01;
    const Transfer t = read(c.wanted);
    EXPECT_EQ(t.result, 1);
    EXPECT_EQ(t.bytes, c.bytes);
    EXPECT_EQ(pd()->QInGet, c.get_after);
    EXPECT_EQ(pd()->QInCount, c.count - t.count);
    // The receive notification may come again; the transmit one is not Read's business.
    EXPECT_EQ(port()->m_NfyFlags, NF_TRANSMIT_SENT);
    EXPECT_EQ(port()->QueueStatus, 0);
  }
}

TEST_F(ReadWriteTest, ReadWaitsByItsTotalTimeOutForTheWholeRequest) {
  struct Case {
    const char* what;
    _COMMTIMEOUTS timeouts;
    ULONG queued;
    ULONG wanted;
    sim::VTime took;
  };
  const Case cases[] = {
      {"interval 0xFFFFFFFF, empty queue", {0xFFFFFFFF, 0, 1000, 0, 0}, 0, 5, 0},
      {"interval 0xFFFFFFFF, bytes waiting", {0xFFFFFFFF, 10, 100, 0, 0}, 2, 5, sim::milliseconds(150)},
      {"10 x 5 + 100", {0, 10, 100, 0, 0}, 2, 5, sim::milliseconds(150)},
      {"empty queue, 10 x 5 + 100", {0, 10, 100, 0, 0}, 0, 5, sim::milliseconds(150)},
      {"the whole request waiting", {0, 10, 100, 0, 0}, 5, 5, 0},
      {"no time-outs", {0, 0, 0, 0, 0}, 0, 5, 0},
      {"total wraps to 0", {0, 0xFFFFFFFF, 1, 0, 0}, 0, 1, 0},
  };
  ASSERT_EQ(setup(nullptr, 0), 1);
  rx_ring_ = pattern(16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_timeouts(c.timeouts);
    own_receive_ring(rx_ring_, 0, c.queued);
    const Transfer t = read(c.wanted);
    EXPECT_EQ(t.result, 1);
    EXPECT_EQ(t.count, c.queued);
    EXPECT_EQ(t.took, c.took);
  }
}

TEST_F(ReadWriteTest, AWaitingReadReturnsOnceItsBytesHaveArrived) {
  ASSERT_EQ(setup(nullptr, 1024), 1);
  set_timeouts({0, 0, 1000, 0, 0});
  firmware(*adapter_).queue_bulk_in(pattern(5, 0x30));
  const Transfer t = read(5);
  EXPECT_EQ(t.bytes, pattern(5, 0x30));
  EXPECT_LT(t.took, sim::milliseconds(20));
  EXPECT_EQ(pd()->QInCount, 0U);
}

TEST_F(ReadWriteTest, QueueStatusReportsTheCountsAndTheXoffHoldsOnly) {
  ASSERT_EQ(setup(nullptr, 0), 1);
  _COMSTAT status = queue_status();
  EXPECT_EQ(status.BitMask, 0U);
  EXPECT_EQ(status.cbInque, 0U);
  EXPECT_EQ(status.cbOutque, 0U);

  hold_output();
  port()->m_dcb.BaudRate = 0xFF1B;
  ASSERT_EQ(write(pattern(3)).count, 3U);
  own_receive_ring(rx_ring_, 0, 7);
  pd()->dwLastError = IE_DEFAULT;
  BOOL escaped = 0;
  in_driver([&] { escaped = functions().pPortEscapeFunction(pd(), SETXOFF, 0, nullptr); });
  ASSERT_EQ(escaped, 1);
  // The adapter's lines ask for CTS and DSR output flow control while both are low: the driver
  // never holds output for them, so no hold is reported.
  port()->m_OutHHSLines = 0x30;
  pd()->bMSRShadow = 0;
  status = queue_status();
  EXPECT_EQ(status.BitMask, 0x08U);
  EXPECT_EQ(status.cbInque, 7U);
  EXPECT_EQ(status.cbOutque, 3U);
  EXPECT_EQ(pd()->dwLastError, 0);
  EXPECT_TRUE(logged("KRLUSB.SYS: Exit GetQueueStatus() QInCount:7 QOutCount:3BitMask:00000008"));

  port()->m_HSFlag = HS_XOFF_SENT;
  port()->m_flags = 0x60;
  EXPECT_EQ(queue_status().BitMask, 0x70U);
}

TEST_F(ReadWriteTest, TransmitCharGoesOutAtOncePastTheQueue) {
  ASSERT_EQ(setup(nullptr, 0), 1);
  hold_output();
  port()->m_dcb.BaudRate = 0xFF1B;
  ASSERT_EQ(write(pattern(4)).count, 4U);
  adapter_->device->take_requests();
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "request fails" : "request succeeds");
    if (fails) adapter_->device->fail_next_requests(devices::PipeFailure::Stall);
    BOOL result = 0;
    in_driver([&] { result = functions().pPortTransmitChar(pd(), 'Z'); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(pd()->QOutCount, 4U);
  }
  EXPECT_EQ(adapter_->device->take_requests(), (std::vector<VendorRequest>{{USBKRL_SEND_CHAR, false, {'Z'}}}));
}

}  // namespace
}  // namespace krlusb_test
