// Print jobs: chunks between StartDocPort and EndDocPort, writes that move nothing tried again,
// failures held until retry or cancel, ports printing side by side, monitor calls on request, and
// the stop of the spooler under a job.
#include <algorithm>

#include "tests/spooler/spooler_fixture.h"

namespace spooler_test {
namespace {

using spooler::JobState;
using testmon::fail;
using testmon::nothing;
using testmon::take;

// JobTest starts a spooler with both test monitors loaded and runs each blocking spooler call on a
// simulated thread, watching First's ports and call log.
class JobTest : public SpoolerTest {
 protected:
  JobTest() {
    register_monitor("Test Monitor", kFirstFile);
    register_monitor("Other Monitor", kSecondFile);
    start();
  }

  // `chunk` is the most bytes handed to one WritePort call.
  unsigned print(const std::string& port, const std::string& text, std::size_t chunk = 4) {
    return spooler_->submit(port, std::vector<std::uint8_t>(text.begin(), text.end()), chunk);
  }
  // spooler_->wait blocks in simulated time, so it runs on a simulated thread; if that thread
  // stays blocked, run's assertion fails and value() throws on the empty optional.
  spooler::JobStatus wait(unsigned id, sim::VTime limit = sim::seconds(100)) {
    std::optional<spooler::JobStatus> status;
    run([&] { status = spooler_->wait(id, limit); });
    return status.value();
  }
  void sleep(sim::VTime duration) {
    run([&] { scheduler_.sleep_for(duration); });
  }
  testmon::TestPort& port(std::size_t index) { return First::state.ports[index]; }
  // Counts how often this exact call string appears in First's log.
  static long count(const std::string& call) { return std::count(First::state.calls.begin(), First::state.calls.end(), call); }
};

TEST_F(JobTest, AJobWritesItsDocumentInChunksBetweenStartAndEndOfDocument) {
  const unsigned id = print("TEST1", "0123456789");
  EXPECT_EQ(spooler_->job(id)->state, JobState::Queued);
  const spooler::JobStatus status = wait(id);
  EXPECT_EQ(status.state, JobState::Done);
  EXPECT_EQ(status.written, 10U);
  EXPECT_EQ(port(0).received, "0123456789");
  // Ten bytes in chunks of 4 go out as writes of 4, 4 and 2, all after SetPortTimeOuts and between
  // StartDocPort and EndDocPort.
  EXPECT_EQ(First::state.calls, (std::vector<std::string>{
                                    "OpenPort TEST1", "StartDocPort TEST1 job=1 level=1 RAW", "SetPortTimeOuts TEST1 45000",
                                    "WritePort TEST1 4", "WritePort TEST1 4", "WritePort TEST1 2", "EndDocPort TEST1",
                                    "ClosePort TEST1"}));
  EXPECT_FALSE(port(0).open);
}

TEST_F(JobTest, AWriteThatMovesNothingIsTriedAgainAfterAGrowingPause) {
  // Three writes move nothing, the fourth takes 2 bytes, and a fifth write sends the remaining
  // "cd".
  port(0).outcomes = {nothing(), nothing(), nothing(), take(2)};
  const spooler::JobStatus status = wait(print("TEST1", "abcd"));
  EXPECT_EQ(status.state, JobState::Done);
  EXPECT_EQ(port(0).received, "abcd");
  const std::vector<sim::VTime>& times = First::state.write_times;
  ASSERT_EQ(times.size(), 5U);
  std::vector<std::int64_t> gaps;
  for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(sim::to_milliseconds(times[i] - times[i - 1]));
  // The pause doubles after each empty write (100, 200, 400 ms), and no pause follows a write that
  // moved bytes.
  EXPECT_EQ(gaps, (std::vector<std::int64_t>{100, 200, 400, 0}));
}

TEST_F(JobTest, AFailedWriteHoldsTheJobInErrorWithItsDocumentStartedUntilRetried) {
  // The first write takes 3 of the 4 bytes offered and the next one fails, so the job stops with 3
  // bytes written.
  port(0).outcomes = {take(3), fail(ERROR_OUT_OF_PAPER)};
  const unsigned id = print("TEST1", "abcdefgh");
  spooler::JobStatus status = wait(id);
  EXPECT_EQ(status.state, JobState::Error);
  EXPECT_EQ(status.error, ERROR_OUT_OF_PAPER);
  EXPECT_EQ(status.written, 3U);

  const std::size_t calls = First::state.calls.size();
  // Thirty simulated seconds pass with the job held, and they must bring no new calls to the
  // monitor.
  sleep(sim::seconds(30));
  EXPECT_EQ(spooler_->job(id)->state, JobState::Error);
  EXPECT_EQ(First::state.calls.size(), calls) << "nothing is tried while the job is held";
  EXPECT_TRUE(port(0).started);

  EXPECT_TRUE(spooler_->retry(id));
  EXPECT_EQ(spooler_->job(id)->state, JobState::Printing);
  status = wait(id);
  EXPECT_EQ(status.state, JobState::Done);
  EXPECT_EQ(status.error, 0U);
  // The retry resumes at byte 3 instead of starting over.
  EXPECT_EQ(port(0).received, "abcdefgh") << "each byte once, in order";
  EXPECT_EQ(count("OpenPort TEST1"), 1) << "the retry goes on in the same document";
  // A job that is already done cannot be retried.
  EXPECT_FALSE(spooler_->retry(id));
}

TEST_F(JobTest, CancelDropsAQueuedJobAndEndsTheDocumentOfOneInErrorOrPrinting) {
  // The first job fails at its first write, the second waits behind it on the same port, and the
  // third names a port that no monitor lists.
  port(0).outcomes = {fail(ERROR_IO_DEVICE)};
  const unsigned failing = print("TEST1", "abc");
  const unsigned queued = print("TEST1", "def");
  const unsigned nowhere = print("NOPORT", "x");
  EXPECT_EQ(wait(failing).error, ERROR_IO_DEVICE);
  EXPECT_EQ(wait(nowhere).error, ERROR_UNKNOWN_PORT);
  EXPECT_EQ(spooler_->job(queued)->state, JobState::Queued);

  EXPECT_TRUE(spooler_->cancel(queued));
  EXPECT_EQ(spooler_->job(queued)->state, JobState::Cancelled);
  EXPECT_TRUE(spooler_->cancel(failing));
  EXPECT_EQ(wait(failing).state, JobState::Cancelled);
  // Cancelling the held job ends its open document and closes the port.
  EXPECT_EQ(std::vector<std::string>(First::state.calls.end() - 2, First::state.calls.end()),
            (std::vector<std::string>{"EndDocPort TEST1", "ClosePort TEST1"}));
  EXPECT_FALSE(port(0).open);
  EXPECT_EQ(count("OpenPort TEST1"), 1) << "the cancelled queued job never opened the port";
  EXPECT_FALSE(spooler_->cancel(failing));
  EXPECT_FALSE(spooler_->retry(failing));

  // Printing: the write under way comes back first.
  First::state.write_milliseconds = 1000;
  // At 1000 ms per write, 12 bytes in chunks of 4 take three writes; the cancel at 1500 ms falls
  // within the second write, which still completes, so 8 bytes are written.
  const unsigned printing = print("TEST2", "0123456789AB");
  run([&] {
    scheduler_.sleep_for(sim::milliseconds(1500));
    EXPECT_TRUE(spooler_->cancel(printing));
  });
  const spooler::JobStatus status = wait(printing);
  EXPECT_EQ(status.state, JobState::Cancelled);
  EXPECT_EQ(status.written, 8U);
  EXPECT_FALSE(port(1).open);
}

TEST_F(JobTest, JobsOfOnePortPrintInTurnAndJobsOfOtherPortsAtTheSameTime) {
  First::state.write_milliseconds = 1000;
  Second::state.write_milliseconds = 1000;
  const sim::VTime begin = now();
  const unsigned first = print("TEST1", "aaaabbbb");
  const unsigned other = print("OTHER1", "ccccdddd");
  const unsigned second = print("TEST1", "eeee");
  // The jobs are waited for out of order, which shows that each finishes on its own.
  for (unsigned id : {second, first, other}) EXPECT_EQ(wait(id).state, JobState::Done);
  // TEST1 takes 2 s and then 1 s; OTHER1's 2 s run beside them.
  EXPECT_EQ(sim::to_milliseconds(now() - begin), 3000);
  EXPECT_EQ(port(0).received, "aaaabbbbeeee");
  EXPECT_EQ(Second::state.ports[0].received, "ccccdddd");
  const auto& calls = First::state.calls;
  // Job 1 closes TEST1 before job 3 starts its document, so a port has only one document at a
  // time.
  const auto first_closed = std::find(calls.begin(), calls.end(), "ClosePort TEST1");
  const auto second_started = std::find(calls.begin(), calls.end(), "StartDocPort TEST1 job=3 level=1 RAW");
  EXPECT_LT(first_closed, second_started);
}

TEST_F(JobTest, ReadPortAndPrinterDataGoThroughThePrintingJobsDocumentOrOneOfTheirOwn) {
  spooler::PortReply read;
  run([&] { read = spooler_->read_port("TEST1", 64); });
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(std::string(read.data.begin(), read.data.end()), "back");
  // With no job on the port, the read opens a document of its own with job=0 and closes it
  // afterwards.
  EXPECT_EQ(First::state.calls, (std::vector<std::string>{"OpenPort TEST1", "StartDocPort TEST1 job=0 level=1 RAW",
                                                          "SetPortTimeOuts TEST1 45000", "ReadPort TEST1 64",
                                                          "EndDocPort TEST1", "ClosePort TEST1"}));
  spooler::PortReply id;
  spooler::PortReply refused;
  spooler::PortReply nowhere;
  run([&] {
    // Control code 17 is answered but cut down to the 2 bytes asked for, while code 7 is refused.
    id = spooler_->printer_data("TEST1", 17, {}, 2);
    refused = spooler_->printer_data("TEST1", 7, {}, 2);
    nowhere = spooler_->read_port("NOPORT", 64);
  });
  EXPECT_TRUE(id.ok);
  EXPECT_EQ(id.count, 2U);
  EXPECT_EQ(std::string(id.data.begin(), id.data.end()), "ID");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(nowhere.error, ERROR_UNKNOWN_PORT);

  port(0).outcomes = {fail(ERROR_OUT_OF_PAPER)};
  const unsigned job = print("TEST1", "abc");
  EXPECT_EQ(wait(job).state, JobState::Error);
  // With a job held in error, its document stays open on TEST1, so the read goes through it with a
  // single ReadPort call.
  First::state.calls.clear();
  run([&] { read = spooler_->read_port("TEST1", 64); });
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(First::state.calls, std::vector<std::string>{"ReadPort TEST1 64"});
  EXPECT_TRUE(spooler_->cancel(job));
  EXPECT_EQ(wait(job).state, JobState::Cancelled);
}

TEST_F(JobTest, StopLetsTheWriteUnderWayComeBackThenCancelsEveryJob) {
  First::state.write_milliseconds = 1000;
  // Twenty bytes at 1000 ms per 4-byte write; the stop at 1500 ms waits for the second write to
  // come back, so 8 bytes are written.
  const unsigned printing = print("TEST1", "0123456789ABCDEFGHIJ");
  const unsigned queued = print("TEST1", "x");
  run([&] {
    scheduler_.sleep_for(sim::milliseconds(1500));
    spooler_->stop();
  });
  EXPECT_EQ(spooler_->job(printing)->state, JobState::Cancelled);
  EXPECT_EQ(spooler_->job(printing)->written, 8U);
  EXPECT_EQ(spooler_->job(queued)->state, JobState::Cancelled);
  EXPECT_EQ(First::state.calls.back(), "ClosePort TEST1");
  EXPECT_TRUE(spooler_->monitors().empty());
  EXPECT_TRUE(kernel_.verifier().violations().empty());
  // Once the spooler is stopped, a new job is cancelled as soon as it is submitted.
  EXPECT_EQ(spooler_->job(print("TEST1", "late"))->state, JobState::Cancelled);
}

}  // namespace
}  // namespace spooler_test
