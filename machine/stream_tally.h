// How a byte stream came through a line: which bytes of what was sent arrived as sent, which
// never arrived, and which arrived different.  Used by the stream engine and the demo's transfer.
#pragma once

#include <cstdint>
#include <span>

namespace machine {

struct StreamTally {
  std::uint64_t matched = 0;  // bytes that arrived as sent, in order
  std::uint64_t lost = 0;     // bytes of the sent sequence missing from what arrived
  std::uint64_t corrupt = 0;  // bytes that arrived but differ (changed, or not from the sequence)
};

// Lines up `arrived` with `sent`.  After a mismatch it looks ahead for the next run of bytes that
// agrees again, so that a dropped packet counts as its own bytes lost (not as everything after it
// corrupt) and a changed byte counts as one corrupt byte.  Bytes missing at the end are lost;
// bytes beyond the end of `sent` are corrupt.
StreamTally tally_stream(std::span<const std::uint8_t> sent, std::span<const std::uint8_t> arrived);

}  // namespace machine
