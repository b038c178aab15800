// A set of byte values (device or endpoint addresses) visited in ascending order.  Members come
// and go with every frame's traffic, so it is a bit per value rather than a node per member.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace usb {

class ByteSet {
 public:
  void insert(std::uint8_t value) { words_[value / 64] |= bit(value); }
  void erase(std::uint8_t value) { words_[value / 64] &= ~bit(value); }
  bool contains(std::uint8_t value) const { return (words_[value / 64] & bit(value)) != 0; }
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (std::size_t w = 0; w < words_.size(); ++w) {
      for (std::uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
        visit(static_cast<std::uint8_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits))));
      }
    }
  }

 private:
  static std::uint64_t bit(std::uint8_t value) { return std::uint64_t{1} << (value % 64); }
  std::array<std::uint64_t, 4> words_{};
};

}  // namespace usb
