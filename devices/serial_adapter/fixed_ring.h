// A queue of fixed capacity held in place: no allocation after construction, O(1) at both ends.
// The UART's transmit and receive buffers.
#pragma once

#include <array>
#include <cstddef>

namespace devices {

template <typename Element, std::size_t Capacity>
class FixedRing {
 public:
  static constexpr std::size_t capacity() { return Capacity; }
  std::size_t size() const { return size_; }
  std::size_t room() const { return Capacity - size_; }
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == Capacity; }

  // The caller checks for room first.
  void push(const Element& element) {
    elements_[(head_ + size_) % Capacity] = element;
    ++size_;
  }
  // The caller checks that it is not empty first.
  Element pop() {
    const Element element = elements_[head_];
    head_ = (head_ + 1) % Capacity;
    --size_;
    return element;
  }

 private:
  std::array<Element, Capacity> elements_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace devices
