// The edges of the Win32 time-out arithmetic that reads on a machine do not reach.
#include <gtest/gtest.h>

#include "platform/vcomm/comm_timeouts.h"
#include "platform/vcomm/win32_comm.h"

namespace {

using vcomm::read_limits;
using vcomm::write_deadline;

_COMMTIMEOUTS timeouts(ULONG interval, ULONG multiplier, ULONG constant) {
  return _COMMTIMEOUTS{interval, multiplier, constant, multiplier, constant};
}

// MAXDWORD milliseconds for each of MAXDWORD bytes lies far beyond what the clock counts: no
// deadline at all, rather than one that wrapped into the past.
TEST(CommTimeoutsTest, TotalsBeyondTheClockMeanNoDeadline) {
  const sim::VTime start = sim::seconds(10);
  EXPECT_FALSE(read_limits(timeouts(0, MAXDWORD, MAXDWORD), MAXDWORD, start).total.has_value());
  EXPECT_FALSE(write_deadline(timeouts(0, MAXDWORD, MAXDWORD), MAXDWORD, start).has_value());
  // The largest total that fits is kept exactly.
  const auto total = read_limits(timeouts(0, MAXDWORD, MAXDWORD - 1), 2, start).total;
  ASSERT_TRUE(total.has_value());
  EXPECT_EQ(*total, start + sim::milliseconds(3LL * MAXDWORD - 1));
}

// The read that returns with the first byte needs a constant above 0; with 0 the multiplier is an
// ordinary (huge) one.
TEST(CommTimeoutsTest, AFirstByteReadNeedsAConstant) {
  const vcomm::ReadLimits with_constant = read_limits(timeouts(MAXDWORD, MAXDWORD, 500), 10, 0);
  EXPECT_TRUE(with_constant.first_byte);
  EXPECT_EQ(with_constant.total, sim::milliseconds(500));
  const vcomm::ReadLimits without = read_limits(timeouts(MAXDWORD, MAXDWORD, 0), 10, 0);
  EXPECT_FALSE(without.first_byte);
  EXPECT_FALSE(without.at_once);
  EXPECT_FALSE(without.interval.has_value());
  EXPECT_EQ(without.total, sim::milliseconds(10LL * MAXDWORD));
}

TEST(CommTimeoutsTest, OnlyAllThreeReadValuesAtMaxdwordAreRefused) {
  EXPECT_FALSE(vcomm::timeouts_valid(timeouts(MAXDWORD, MAXDWORD, MAXDWORD)));
  EXPECT_TRUE(vcomm::timeouts_valid(timeouts(MAXDWORD, MAXDWORD, MAXDWORD - 1)));
  EXPECT_TRUE(vcomm::timeouts_valid(timeouts(MAXDWORD, 0, MAXDWORD)));
}

}  // namespace
