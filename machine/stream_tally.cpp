#include "machine/stream_tally.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace machine {
namespace {

// Eight bytes that agree are taken as the stream agreeing again: random data repeats a run of
// that length by chance once in 2^64.
constexpr std::size_t kRun = 8;

std::uint64_t run_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint64_t key = 0;
  std::memcpy(&key, bytes.data() + at, kRun);
  return key;
}

// Where each run of kRun bytes of the sent sequence starts, by content and then position.  Made
// at the first mismatch only, so a clean stream costs a plain comparison.
class RunIndex {
 public:
  explicit RunIndex(std::span<const std::uint8_t> sent) {
    if (sent.size() < kRun) return;
    entries_.reserve(sent.size() - kRun + 1);
    for (std::size_t at = 0; at + kRun <= sent.size(); ++at) entries_.push_back({run_at(sent, at), at});
    std::sort(entries_.begin(), entries_.end());
  }
  // The first position at or after `from` where the run `key` starts.
  std::optional<std::size_t> find(std::uint64_t key, std::size_t from) const {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), Entry{key, from});
    if (it == entries_.end() || it->key != key) return std::nullopt;
    return it->at;
  }

 private:
  struct Entry {
    std::uint64_t key;
    std::size_t at;
    auto operator<=>(const Entry&) const = default;
  };
  std::vector<Entry> entries_;
};

class Aligner {
 public:
  Aligner(std::span<const std::uint8_t> sent, std::span<const std::uint8_t> arrived) : sent_(sent), arrived_(arrived) {}

  StreamTally run() {
    while (i_ < sent_.size() && j_ < arrived_.size()) {
      if (sent_[i_] == arrived_[j_]) {
        ++tally_.matched;
        ++i_;
        ++j_;
      } else if (const auto changed = changed_bytes()) {
        tally_.corrupt += *changed;
        i_ += *changed;
        j_ += *changed;
      } else if (const auto resumes = next_agreement()) {
        tally_.lost += *resumes - i_;
        i_ = *resumes;
      } else {
        ++tally_.corrupt;  // a byte that is not from the sequence at all
        ++j_;
      }
    }
    tally_.lost += sent_.size() - i_;
    tally_.corrupt += arrived_.size() - j_;
    return tally_;
  }

 private:
  // Whether the two agree from sent[i] and arrived[j] on, as far as a run reaches; both running
  // out there counts as agreeing.
  bool agree(std::size_t i, std::size_t j) const {
    const std::size_t n = std::min({kRun, sent_.size() - i, arrived_.size() - j});
    if (n == 0) return i == sent_.size() && j == arrived_.size();
    return std::equal(sent_.begin() + static_cast<std::ptrdiff_t>(i), sent_.begin() + static_cast<std::ptrdiff_t>(i + n),
                      arrived_.begin() + static_cast<std::ptrdiff_t>(j));
  }

  // A few bytes changed in place: the streams agree again right after them.
  std::optional<std::size_t> changed_bytes() const {
    for (std::size_t e = 1; e <= kRun && i_ + e <= sent_.size() && j_ + e <= arrived_.size(); ++e) {
      if (agree(i_ + e, j_ + e)) return e;
    }
    return std::nullopt;
  }

  // Bytes went missing: the first later position of the sent sequence where what arrived next
  // starts.
  std::optional<std::size_t> next_agreement() {
    const std::size_t from = i_ + 1;
    if (arrived_.size() - j_ >= kRun) {
      if (!index_) index_.emplace(sent_);
      return index_->find(run_at(arrived_, j_), from);
    }
    // The last few bytes that arrived: too short for the index, and searched once each at most.
    const auto tail = arrived_.subspan(j_);
    const auto rest = sent_.subspan(std::min(from, sent_.size()));
    const auto it = std::search(rest.begin(), rest.end(), tail.begin(), tail.end());
    if (it == rest.end()) return std::nullopt;
    return from + static_cast<std::size_t>(it - rest.begin());
  }

  std::span<const std::uint8_t> sent_;
  std::span<const std::uint8_t> arrived_;
  std::size_t i_ = 0;
  std::size_t j_ = 0;
  std::optional<RunIndex> index_;
  StreamTally tally_;
};

}  // namespace

StreamTally tally_stream(std::span<const std::uint8_t> sent, std::span<const std::uint8_t> arrived) {
  return Aligner(sent, arrived).run();
}

}  // namespace machine
