// A byte FIFO of fixed capacity that hands out its oldest bytes as contiguous runs, so that data
// moves in blocks rather than byte by byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace devices {

class ByteRing {
 public:
  explicit ByteRing(std::size_t capacity) : bytes_(capacity) {}

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return bytes_.size(); }
  std::size_t room() const { return bytes_.size() - size_; }
  bool empty() const { return size_ == 0; }

  // Appends as much of `data` as fits; returns how much that was.
  std::size_t push(std::span<const std::uint8_t> data) {
    const std::size_t n = std::min(data.size(), room());
    for (std::size_t done = 0; done < n;) {
      const std::size_t tail = (head_ + size_) % bytes_.size();
      const std::size_t run = std::min(n - done, bytes_.size() - tail);
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(done), run, bytes_.begin() + static_cast<std::ptrdiff_t>(tail));
      size_ += run;
      done += run;
    }
    return n;
  }
  // The oldest bytes that lie in one piece (all of them unless they wrap around the end).
  std::span<const std::uint8_t> front_run() const {
    return std::span<const std::uint8_t>(bytes_).subspan(head_, std::min(size_, bytes_.size() - head_));
  }
  void drop(std::size_t n) {
    n = std::min(n, size_);
    head_ = (head_ + n) % bytes_.size();
    size_ -= n;
  }
  void clear() {
    head_ = 0;
    size_ = 0;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace devices
