// Lining up what arrived with what was sent: a gap counts as its own bytes lost, a changed byte as
// one corrupt byte, and the alignment picks up again after either.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "machine/serial_stream.h"
#include "machine/stream_tally.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Erases count bytes starting at at, the way a dropped packet leaves a gap.
Bytes without(Bytes bytes, std::size_t at, std::size_t count) {
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
  return bytes;
}

// XOR with 0x5A, which is nonzero, always changes the byte.
Bytes changed(Bytes bytes, std::size_t at) {
  bytes[at] ^= 0x5A;
  return bytes;
}

// Inserts extra before index at; an at equal to the size appends at the end.
Bytes with_inserted(Bytes bytes, std::size_t at, Bytes extra) {
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
  return bytes;
}

// In every case matched plus lost is 4096; corrupt counts changed and extra bytes. For example,
// two gaps of 100 and 64 give 164 lost and 4096 - 164 = 3932 matched.
TEST(StreamTallyTest, GapsChangesAndEndsAreCountedWhereTheyHappen) {
  const Bytes sent = machine::stream_bytes(7, 4096);
  struct Case {
    const char* what;
    Bytes arrived;
    machine::StreamTally expected;  // matched, lost, corrupt
  };
  const Case cases[] = {
      {"all of it", sent, {4096, 0, 0}},
      {"nothing", {}, {0, 4096, 0}},
      {"one packet dropped in the middle", without(sent, 1000, 64), {4032, 64, 0}},
      {"two gaps", without(without(sent, 3000, 100), 200, 64), {3932, 164, 0}},
      {"the first packet dropped", without(sent, 0, 64), {4032, 64, 0}},
      {"a changed byte", changed(sent, 2000), {4095, 0, 1}},
      {"three changed bytes in a row", changed(changed(changed(sent, 10), 11), 12), {4093, 0, 3}},
      {"a changed last byte", changed(sent, 4095), {4095, 0, 1}},
      {"a truncated tail", Bytes(sent.begin(), sent.end() - 300), {3796, 300, 0}},
      {"a gap near the end", without(sent, 4090, 3), {4093, 3, 0}},
      {"stray bytes that are not from the stream", with_inserted(sent, 500, {0x11, 0x13, 0x11}), {4096, 0, 3}},
      {"bytes past the end", with_inserted(sent, 4096, {1, 2}), {4096, 0, 2}},
      {"a gap and a change", changed(without(sent, 100, 64), 3000), {4031, 64, 1}},
  };
  // SCOPED_TRACE names the case in any failure inside the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const machine::StreamTally t = machine::tally_stream(sent, c.arrived);
    EXPECT_EQ(t.matched, c.expected.matched);
    EXPECT_EQ(t.lost, c.expected.lost);
    EXPECT_EQ(t.corrupt, c.expected.corrupt);
  }
}

// The same seed gives the same bytes and a different seed different ones; among 100000 bytes every
// value but 0x11 and 0x13 appears, so 254 values.
TEST(StreamTallyTest, StreamBytesFollowTheSeedAndLeaveOutFlowControl) {
  const Bytes a = machine::stream_bytes(1, 100000);
  EXPECT_EQ(a, machine::stream_bytes(1, 100000));
  EXPECT_NE(a, machine::stream_bytes(2, 100000));
  const std::set<std::uint8_t> values(a.begin(), a.end());
  EXPECT_EQ(values.size(), 254U);
  EXPECT_EQ(values.count(0x11) + values.count(0x13), 0U);
}

}  // namespace
