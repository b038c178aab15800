// ReadFile and WriteFile on COM5: data through a loopback plug and to and from the scripted peer,
// the Win32 time-outs in virtual time, purging, and communication errors.
#include <algorithm>

#include "machine/machine.h"
#include "tests/machine/comm_fixture.h"

namespace comm_test {
namespace {

using sim::milliseconds;
using vcomm::CommFile;

// More than both queues and the adapter's buffers hold, written and read in one call each by two
// threads: the writer waits for room, the reader for the rest, and every byte comes back in order.
TEST_F(CommTest, ALoopbackPlugGivesBackWhatWasWritten) {
  app([&] { m().plug_line(kAdapter, machine::LinePlugKind::Loopback); });
  open_file();
  const std::vector<std::uint8_t> sent = pattern(12000);
  std::vector<std::uint8_t> received(sent.size());
  bool read_ok = false;
  ULONG read_count = 0;
  scheduler().spawn("reader", [&] { read_ok = file_->read(received, read_count); });
  sim::VTime started = 0;
  sim::VTime written = 0;
  app([&] {
    started = now();
    ULONG count = 0;
    EXPECT_TRUE(file_->write(sent, count));
    EXPECT_EQ(count, sent.size());
    written = now();
  });
  app([&] { scheduler().sleep_for(sim::seconds(2)); });
  EXPECT_TRUE(read_ok);
  EXPECT_EQ(read_count, sent.size());
  EXPECT_EQ(received, sent);
  // The write ended once its last bytes were queued, which took the line about as long as the
  // bytes beyond the transmit queue need (115200 8N1 moves 11520 bytes a second).
  EXPECT_GT(written - started, milliseconds(500));
  EXPECT_LT(written - started, milliseconds(900));
}

struct ReadCase {
  const char* name;
  _COMMTIMEOUTS timeouts;
  ULONG wanted;
  std::size_t waiting_before = 0;                  // bytes that arrived before the read
  std::vector<std::pair<int, std::size_t>> later;  // (ms after the read starts, bytes the peer sends)
  ULONG count;
  int earliest_ms;  // when the read returns, after it started
  int latest_ms;
};

// 9600 8N1: a character takes 1.04 ms, and arrives within a millisecond or two more.
TEST_F(CommTest, ReadsEndAsTheirTimeOutsSay) {
  const ULONG kMax = MAXDWORD;
  const ReadCase cases[] = {
      {"interval MAXDWORD, no totals: nothing there, at once", read_timeouts(kMax, 0, 0), 10, 0, {}, 0, 0, 0},
      {"interval MAXDWORD, no totals: what is there, at once", read_timeouts(kMax, 0, 0), 10, 4, {}, 4, 0, 0},
      {"total 10 * 5 + 100, nothing comes", read_timeouts(0, 10, 100), 5, 0, {}, 0, 150, 150},
      {"total 200, part of it comes", read_timeouts(0, 0, 200), 10, 0, {{20, 4}}, 4, 200, 200},
      {"total ends the read early when all bytes came", read_timeouts(0, 0, 1000), 4, 0, {{20, 4}}, 4, 24, 30},
      {"interval counts from the first byte", read_timeouts(50, 0, 0), 10, 0, {{100, 3}}, 3, 153, 160},
      {"interval starts again with each byte", read_timeouts(50, 0, 0), 10, 0, {{0, 2}, {40, 2}}, 4, 92, 100},
      {"total before interval", read_timeouts(1000, 0, 100), 10, 0, {{10, 2}}, 2, 100, 100},
      {"first byte returns: the first of two", read_timeouts(kMax, kMax, 500), 10, 0, {{100, 2}}, 1, 101, 104},
      {"first byte returns: none comes", read_timeouts(kMax, kMax, 500), 10, 0, {}, 0, 500, 500},
      {"no time-outs: waits for every byte", read_timeouts(0, 0, 0), 6, 0, {{0, 3}, {300, 3}}, 6, 303, 310},
  };
  open_file(9600);
  for (const ReadCase& c : cases) {
    app([&] {
      SCOPED_TRACE(c.name);
      ASSERT_TRUE(file_->purge(PURGE_RXCLEAR));
      ASSERT_TRUE(file_->set_timeouts(c.timeouts));
      if (c.waiting_before > 0) {
        peer().send(pattern(c.waiting_before));
        scheduler().sleep_for(milliseconds(50));
      }
      const sim::VTime start = now();
      for (const auto& [at, bytes] : c.later) peer_sends_at(start + milliseconds(at), pattern(bytes));
      std::vector<std::uint8_t> buffer(c.wanted);
      ULONG count = 99;
      EXPECT_TRUE(file_->read(buffer, count));
      const sim::VTime took = now() - start;
      EXPECT_EQ(count, c.count);
      EXPECT_GE(took, milliseconds(c.earliest_ms));
      EXPECT_LE(took, milliseconds(c.latest_ms));
      // Let whatever is still on its way arrive before the next case empties the queue.
      scheduler().sleep_for(milliseconds(400));
    });
  }
}

// At 300 baud the line takes 30 bytes a second: a write of more than the queue and the adapter
// hold ends at its total time-out with what went in, and ends at once with everything when
// there is room.
TEST_F(CommTest, AWriteEndsAtItsTotalTimeOutWithWhatWasQueued) {
  open_file(300);
  app([&] {
    _COMMTIMEOUTS timeouts{};
    timeouts.WriteTotalTimeoutMultiplier = 1;
    timeouts.WriteTotalTimeoutConstant = 400;
    ASSERT_TRUE(file_->set_timeouts(timeouts));
    const std::vector<std::uint8_t> data = pattern(6000);
    sim::VTime start = now();
    ULONG count = 0;
    EXPECT_TRUE(file_->write(data, count));
    EXPECT_EQ(now() - start, milliseconds(6400));
    EXPECT_GE(count, CommFile::kDefaultQueueSize);
    EXPECT_LT(count, data.size());

    ASSERT_TRUE(file_->purge(PURGE_TXCLEAR));
    start = now();
    EXPECT_TRUE(file_->write(std::span(data).first(100), count));
    EXPECT_EQ(count, 100U);
    EXPECT_EQ(now(), start);
  });
}

// PURGE_RXABORT and PURGE_TXABORT end a read and a write that wait, from another thread.
TEST_F(CommTest, AbortingPurgesEndTheCallsInProgress) {
  open_file(300);
  for (const ULONG flag : {PURGE_RXABORT, PURGE_TXABORT}) {
    bool result = true;
    ULONG error = 0;
    sim::VTime ended = 0;
    const std::vector<std::uint8_t> data = pattern(6000);
    scheduler().spawn("caller", [&] {
      ULONG count = 0;
      std::vector<std::uint8_t> buffer(10);
      result = flag == PURGE_RXABORT ? file_->read(buffer, count) : file_->write(data, count);
      error = file_->last_error();
      ended = now();
    });
    app([&] {
      SCOPED_TRACE(flag == PURGE_RXABORT ? "read" : "write");
      scheduler().sleep_for(milliseconds(100));
      const sim::VTime purged = now();
      EXPECT_TRUE(file_->purge(flag));
      scheduler().sleep_for(milliseconds(10));
      EXPECT_FALSE(result);
      EXPECT_EQ(error, ERROR_OPERATION_ABORTED);
      EXPECT_GE(ended, purged);
      EXPECT_LT(ended, purged + milliseconds(10));
      EXPECT_TRUE(file_->purge(PURGE_TXCLEAR | PURGE_RXCLEAR));
    });
  }
}

TEST_F(CommTest, ClearingPurgesEmptyTheQueues) {
  open_file(9600);
  app([&] {
    // Transmit: what waits in the queue never reaches the line.
    ULONG count = 0;
    ASSERT_TRUE(file_->write(pattern(3000), count));
    _COMSTAT status{};
    ULONG errors = 0;
    ASSERT_TRUE(file_->clear_error(errors, &status));
    EXPECT_GT(status.cbOutque, 2500U);
    EXPECT_TRUE(file_->purge(PURGE_TXCLEAR));
    ASSERT_TRUE(file_->clear_error(errors, &status));
    EXPECT_EQ(status.cbOutque, 0U);
    scheduler().sleep_for(sim::seconds(4));
    EXPECT_LT(peer().take_received().size(), 500U);

    // Receive: what arrived is gone.
    peer().send(pattern(100));
    scheduler().sleep_for(milliseconds(200));
    ASSERT_TRUE(file_->clear_error(errors, &status));
    EXPECT_EQ(status.cbInque, 100U);
    EXPECT_TRUE(file_->purge(PURGE_RXCLEAR));
    ASSERT_TRUE(file_->clear_error(errors, &status));
    EXPECT_EQ(status.cbInque, 0U);
    ASSERT_TRUE(file_->set_timeouts(read_timeouts(MAXDWORD, 0, 0)));
    std::uint8_t buffer[10];
    EXPECT_TRUE(file_->read(buffer, count));
    EXPECT_EQ(count, 0U);
    EXPECT_FALSE(file_->purge(0x10));
    EXPECT_EQ(file_->last_error(), ERROR_INVALID_PARAMETER);
  });
}

// A peer that ignores flow control overruns a port nobody reads.  ClearCommError hands the
// overrun out once; with abort-on-error set, reads and writes fail until it is cleared, and
// without it they go on.
TEST_F(CommTest, AnOverrunIsHandedOutAndStopsIOOnlyWithAbortOnError) {
  for (const bool abort_on_error : {false, true}) {
    open_file();
    app([&] {
      SCOPED_TRACE(abort_on_error ? "abort on error" : "no abort on error");
      _WIN32DCB dcb = line(115200);
      dcb.ffAbortOnError = abort_on_error ? 1 : 0;
      ASSERT_TRUE(file_->set_state(dcb));
      ASSERT_TRUE(file_->set_timeouts(read_timeouts(MAXDWORD, 0, 0)));
      peer().set_honours_flow(false);
      peer().send(pattern(6000));
      scheduler().sleep_for(sim::seconds(1));

      std::uint8_t buffer[10];
      ULONG count = 0;
      EXPECT_EQ(file_->read(buffer, count), !abort_on_error);
      if (abort_on_error) {
        EXPECT_EQ(file_->last_error(), ERROR_OPERATION_ABORTED);
      }
      const std::uint8_t byte = 'x';
      EXPECT_EQ(file_->write(std::span(&byte, 1), count), !abort_on_error);

      ULONG errors = 0;
      _COMSTAT status{};
      ASSERT_TRUE(file_->clear_error(errors, &status));
      EXPECT_EQ(errors, CE_RXOVER);
      EXPECT_GT(status.cbInque, 3000U);
      ASSERT_TRUE(file_->clear_error(errors, nullptr));
      EXPECT_EQ(errors, 0U);
      EXPECT_TRUE(file_->read(buffer, count));
      EXPECT_EQ(count, sizeof(buffer));
      EXPECT_TRUE(file_->close());
    });
  }
}

}  // namespace
}  // namespace comm_test
