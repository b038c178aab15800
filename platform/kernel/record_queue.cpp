/*
 * Each record is stored as a size_t length followed by its bytes, appended into blocks whose
 * capacity is reserved up front so appending never reallocates. The oldest record sits in
 * blocks_[first_] at offset_, and popping only advances that offset. A used-up block is cleared
 * into spare_ with its capacity kept, and add_block hands the last spare out again when it is big
 * enough. front, second and pop all assume the queue is not empty.
 */
#include "platform/kernel/record_queue.h"

#include <algorithm>
#include <cstring>

namespace kernel {

void RecordQueue::push(std::string_view head, std::string_view tail) {
  const std::size_t length = head.size() + tail.size();
  const std::size_t room = sizeof length + length;
  // A new block is taken when the last one cannot hold the length word plus both pieces, which is
  // why a record never spans two blocks.
  if (empty() || blocks_.back().capacity() - blocks_.back().size() < room) add_block(room);
  std::vector<char>& block = blocks_.back();
  // Appended piece by piece within the reserved room: no zero-filling first, no reallocation.
  const auto* size_bytes = reinterpret_cast<const char*>(&length);
  block.insert(block.end(), size_bytes, size_bytes + sizeof length);
  block.insert(block.end(), head.begin(), head.end());
  block.insert(block.end(), tail.begin(), tail.end());
}

std::string_view RecordQueue::front() const { return record_at(blocks_[first_], offset_); }

std::optional<std::string_view> RecordQueue::second() const {
  // The record after the oldest is either further along the same block or at the very start of the
  // next one.
  const std::size_t next = offset_ + sizeof(std::size_t) + front().size();
  if (next < blocks_[first_].size()) return record_at(blocks_[first_], next);
  if (first_ + 1 < blocks_.size()) return record_at(blocks_[first_ + 1], 0);
  return std::nullopt;
}

void RecordQueue::pop() {
  offset_ += sizeof(std::size_t) + front().size();
  if (offset_ < blocks_[first_].size()) return;
  spare_.push_back(std::move(blocks_[first_]));
  spare_.back().clear();
  ++first_;
  offset_ = 0;
  // The emptied places at the front go once they are half of the list: one move a block.
  if (first_ == blocks_.size() || first_ > blocks_.size() / 2) {
    blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(first_));
    first_ = 0;
  }
}

std::string_view RecordQueue::record_at(const std::vector<char>& block, std::size_t offset) {
  std::size_t length;
  std::memcpy(&length, block.data() + offset, sizeof length);
  return {block.data() + offset + sizeof length, length};
}

void RecordQueue::add_block(std::size_t room) {
  // Only the most recently spared block is tried; a record larger than kBlockSize gets a block
  // reserved to exactly its own room.
  if (!spare_.empty() && spare_.back().capacity() >= room) {
    blocks_.push_back(std::move(spare_.back()));
    spare_.pop_back();
    return;
  }
  blocks_.emplace_back().reserve(std::max(kBlockSize, room));
}

}  // namespace kernel
