// WaitCommEvent on COM5: woken by what the port's callbacks report, by modem-line changes it looks
// for on its own, and by release_wait from wherever it is called.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/machine/comm_fixture.h"

namespace comm_test {
namespace {

using sim::milliseconds;

struct Waited {
  bool result = false;
  ULONG events = 0xFFFF;
  ULONG error = 0;
  sim::VTime ended = -1;
};

class CommEventTest : public CommTest {
 protected:
  // A thread of the application's that waits for an event on `file_`.
  void wait_in_thread(Waited& waited) {
    scheduler().spawn("waiter", [this, &waited] {
      waited.result = file_->wait_event(waited.events);
      waited.error = file_->last_error();
      waited.ended = now();
    });
  }
};

// The receive callback wakes the waiter as the byte arrives, well before it would look again
// on its own (it looks every 50 ms: at 100 and 150 ms here).
TEST_F(CommEventTest, ReceivedDataEndsTheWaitAtOnce) {
  open_file(9600);
  app([&] {
    ASSERT_TRUE(file_->set_mask(EV_RXCHAR | EV_CTS));
    const sim::VTime start = now();
    peer_sends_at(start + milliseconds(120), {'a'});
    ULONG events = 0;
    EXPECT_TRUE(file_->wait_event(events));
    EXPECT_EQ(events, EV_RXCHAR);
    EXPECT_GE(now() - start, milliseconds(121));
    EXPECT_LT(now() - start, milliseconds(125));
  });
}

// A modem line comes with no callback: the waiter finds it when it looks again.  Only the
// events asked for are reported.
TEST_F(CommEventTest, AModemLineChangeEndsTheWaitWithinItsLook) {
  open_file(9600);
  app([&] {
    ASSERT_TRUE(file_->set_mask(EV_CTS | EV_RLSD));
    const sim::VTime start = now();
    scheduler().at(start + milliseconds(120), [this] { peer().set_lines(devices::kMsrCts | devices::kMsrDsr); });
    ULONG events = 0;
    EXPECT_TRUE(file_->wait_event(events));
    EXPECT_EQ(events, EV_CTS);
    EXPECT_GE(now() - start, milliseconds(120));
    EXPECT_LE(now() - start, milliseconds(175));
  });
}

TEST_F(CommEventTest, AnEmptyTransmitQueueEndsTheWait) {
  open_file(9600);
  app([&] {
    ASSERT_TRUE(file_->set_mask(EV_TXEMPTY));
    ULONG count = 0;
    ASSERT_TRUE(file_->write(pattern(100), count));
    ULONG events = 0;
    EXPECT_TRUE(file_->wait_event(events));
    EXPECT_EQ(events, EV_TXEMPTY);
    ULONG mask = 0;
    EXPECT_TRUE(file_->get_mask(mask));
    EXPECT_EQ(mask, EV_TXEMPTY);
  });
}

// Waiting costs little: over an idle second an event wait looks at the port's event word 20 times,
// a read at its receive queue 10 times (the driver logs each call).
TEST_F(CommEventTest, IdleWaitsLookAtThePortOnlyNowAndThen) {
  open_file(9600);
  const auto calls_in = [this](std::size_t from, const char* line) {
    const std::vector<std::string>& lines = m().kernel().log().lines();
    return std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(),
                         [line](const std::string& l) { return l.find(line) != std::string::npos; });
  };
  app([&] {
    ASSERT_TRUE(file_->set_mask(EV_RXCHAR));
    ASSERT_TRUE(file_->set_timeouts(read_timeouts(0, 0, 1000)));
    std::size_t from = m().kernel().log().size();
    scheduler().at(now() + sim::seconds(1), [this] { file_->release_wait(); });
    ULONG events = 0;
    EXPECT_TRUE(file_->wait_event(events));
    EXPECT_LE(calls_in(from, "Enter GetEventMask()"), 21);

    from = m().kernel().log().size();
    std::uint8_t buffer[8];
    ULONG count = 0;
    EXPECT_TRUE(file_->read(buffer, count));
    EXPECT_EQ(count, 0U);
    EXPECT_LE(calls_in(from, "Request value :"), 11);
  });
}

// release_wait from each place it may be called from: the wait ends there and then, with no events.
TEST_F(CommEventTest, ReleaseWaitEndsAWaitFromAnywhere) {
  const struct Case {
    const char* name;
    std::function<void()> release_at_200ms;
  } cases[] = {
      {"the host thread between runs",
       [this] {
         m().advance(milliseconds(200));
         file_->release_wait();
       }},
      {"dispatch-level work", [this] { scheduler().at(now() + milliseconds(200), [this] { file_->release_wait(); }); }},
      {"another simulated thread",
       [this] {
         scheduler().spawn("releaser", [this] {
           scheduler().sleep_for(milliseconds(200));
           file_->release_wait();
         });
       }},
  };
  open_file(9600);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app([&] { ASSERT_TRUE(file_->set_mask(EV_RXCHAR)); });
    Waited waited;
    const sim::VTime start = now();
    wait_in_thread(waited);
    c.release_at_200ms();
    m().advance(milliseconds(300));
    EXPECT_TRUE(waited.result);
    EXPECT_EQ(waited.events, 0U);
    EXPECT_EQ(waited.ended, start + milliseconds(200));
  }
}

// A release with no wait in progress is kept for the next wait, which returns at once; the one
// after that waits again.
TEST_F(CommEventTest, AReleaseBeforeTheWaitEndsTheNextWaitOnly) {
  open_file(9600);
  app([&] {
    ASSERT_TRUE(file_->set_mask(EV_RXCHAR));
    file_->release_wait();
    const sim::VTime start = now();
    ULONG events = 99;
    EXPECT_TRUE(file_->wait_event(events));
    EXPECT_EQ(events, 0U);
    EXPECT_EQ(now(), start);
    peer_sends_at(start + milliseconds(300), {'b'});
    EXPECT_TRUE(file_->wait_event(events));
    EXPECT_EQ(events, EV_RXCHAR);
    EXPECT_GT(now() - start, milliseconds(300));
  });
}

// SetCommMask from another thread ends a wait in progress, as Win32 does; a second waiter and a
// wait with no mask are refused.
TEST_F(CommEventTest, SettingTheMaskEndsAWaitAndBadWaitsAreRefused) {
  open_file(9600);
  app([&] {
    ULONG events = 0;
    EXPECT_FALSE(file_->wait_event(events));
    EXPECT_EQ(file_->last_error(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(file_->set_mask(0x2000));
    EXPECT_EQ(file_->last_error(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(file_->set_mask(EV_RXCHAR));
  });
  Waited waited;
  const sim::VTime start = now();
  wait_in_thread(waited);
  app([&] {
    scheduler().sleep_for(milliseconds(100));
    ULONG events = 0;
    EXPECT_FALSE(file_->wait_event(events));
    EXPECT_EQ(file_->last_error(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(file_->set_mask(EV_RXCHAR | EV_DSR));
    scheduler().sleep_for(milliseconds(10));
  });
  EXPECT_TRUE(waited.result);
  EXPECT_EQ(waited.events, 0U);
  EXPECT_EQ(waited.ended, start + milliseconds(100));
}

}  // namespace
}  // namespace comm_test
