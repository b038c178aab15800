// A queue of records of any size, kept in blocks of memory that are used again once the records
// in them are taken: a busy queue allocates nothing once warm, and taking a record moves nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace kernel {

class RecordQueue {
 public:
  // Appends a record made of `head` followed by `tail`.
  void push(std::string_view head, std::string_view tail);
  bool empty() const { return first_ == blocks_.size(); }
  // The oldest record, and the one after it.  Not empty().
  std::string_view front() const;
  std::optional<std::string_view> second() const;
  // Takes the oldest record.  Not empty().
  void pop();

 private:
  static constexpr std::size_t kBlockSize = std::size_t{64} * 1024;

  static std::string_view record_at(const std::vector<char>& block, std::size_t offset);
  void add_block(std::size_t room);

  std::vector<std::vector<char>> blocks_;  // in use from blocks_[first_]; a record never spans two
  std::size_t first_ = 0;
  std::size_t offset_ = 0;                 // the oldest record's place in blocks_[first_]
  std::vector<std::vector<char>> spare_;   // emptied blocks, their memory kept
};

}  // namespace kernel
