// A byte queue of fixed capacity held in place: no allocation after construction, O(1) at both
// ends.  The UART's transmit and receive buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace devices {

template <std::size_t Capacity>
class ByteRing {
 public:
  static constexpr std::size_t capacity() { return Capacity; }
  std::size_t size() const { return size_; }
  std::size_t room() const { return Capacity - size_; }
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == Capacity; }

  // The caller checks for room first.
  void push(std::uint8_t byte) {
    bytes_[(head_ + size_) % Capacity] = byte;
    ++size_;
  }
  // The caller checks that it is not empty first.
  std::uint8_t pop() {
    const std::uint8_t byte = bytes_[head_];
    head_ = (head_ + 1) % Capacity;
    --size_;
    return byte;
  }

 private:
  std::array<std::uint8_t, Capacity> bytes_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace devices
