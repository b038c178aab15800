/*
 * Decodes an uncompressed BMP file into a Picture of rows from the top, three bytes (red, green,
 * blue) per pixel. Bytes checks the bounds of every multi-byte read. read_layout handles either
 * the 12-byte core header or an info header of 40 to 1024 bytes. read_bmp then checks the sizes,
 * the bit depth, the palette and the whole pixel area before converting. Any malformed or
 * unsupported file yields nullopt, never a partial picture.
 */
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/forms/picture.h"

namespace forms {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kUncompressed = 0;

// Little-endian reads that refuse to run past the end of the file.
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> file) : file_(file) {}
  bool has(std::size_t offset, std::size_t count) const {
    // offset is checked first, so size − offset cannot wrap; writing offset + count could overflow
    // instead.
    return offset <= file_.size() && count <= file_.size() - offset;
  }
  std::optional<std::uint32_t> u16(std::size_t offset) const { return number(offset, 2); }
  std::optional<std::uint32_t> u32(std::size_t offset) const { return number(offset, 4); }
  std::optional<std::int32_t> i32(std::size_t offset) const {
    auto v = u32(offset);
    if (!v) return std::nullopt;
    return static_cast<std::int32_t>(*v);
  }
  std::uint8_t at(std::size_t offset) const { return file_[offset]; }

 private:
  std::optional<std::uint32_t> number(std::size_t offset, std::size_t count) const {
    if (!has(offset, count)) return std::nullopt;
    std::uint32_t v = 0;
    // Builds the value from the highest byte down: bytes 0x34 0x12 give 0x1234.
    for (std::size_t i = count; i-- > 0;) v = (v << 8) | file_[offset + i];
    return v;
  }
  std::span<const std::uint8_t> file_;
};

struct Layout {
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative: rows stored top-down
  std::uint32_t bits = 0;
  std::uint32_t palette_offset = 0;
  std::uint32_t palette_entry_size = 0;  // 3 (core header) or 4
  std::uint32_t palette_count = 0;
};

std::optional<Layout> read_layout(const Bytes& b) {
  auto header_size = b.u32(kFileHeaderSize);
  if (!header_size) return std::nullopt;
  Layout l;
  // The palette starts right after the header, whichever header it is.
  l.palette_offset = static_cast<std::uint32_t>(kFileHeaderSize) + *header_size;
  if (*header_size == kCoreHeaderSize) {
    auto w = b.u16(18), h = b.u16(20), planes = b.u16(22), bits = b.u16(24);
    if (!w || !h || !planes || !bits || *planes != 1) return std::nullopt;
    l.width = *w;
    l.height = *h;
    l.bits = *bits;
    l.palette_entry_size = 3;
    // A core header always carries the full palette: 4 bits gives 16 entries of 3 bytes each.
    l.palette_count = l.bits <= 8 ? 1u << l.bits : 0;
    return l;
  }
  // The 1024 cap keeps a huge header size from pushing palette_offset far out.
  if (*header_size < kInfoHeaderSize || *header_size > 1024) return std::nullopt;
  auto w = b.i32(18), h = b.i32(22);
  auto planes = b.u16(26), bits = b.u16(28), compression = b.u32(30), used = b.u32(46);
  if (!w || !h || !planes || !bits || !compression || !used) return std::nullopt;
  if (*planes != 1 || *compression != kUncompressed) return std::nullopt;
  l.width = *w;
  l.height = *h;
  l.bits = *bits;
  l.palette_entry_size = 4;
  if (l.bits <= 8) {
    const std::uint32_t full = 1u << l.bits;
    if (*used > full) return std::nullopt;
    // A used count of 0 means the full palette; a count above 2^bits is rejected, so at most 256
    // entries fill the palette array.
    l.palette_count = *used == 0 ? full : *used;
  }
  return l;
}

}  // namespace

std::optional<Picture> read_bmp(std::span<const std::uint8_t> file) {
  const Bytes b(file);
  if (!b.has(0, kFileHeaderSize) || b.at(0) != 'B' || b.at(1) != 'M') return std::nullopt;
  const auto pixel_offset = b.u32(10);
  const auto layout = read_layout(b);
  if (!pixel_offset || !layout) return std::nullopt;
  const Layout& l = *layout;
  const bool top_down = l.height < 0;
  const std::int64_t height = top_down ? -l.height : l.height;
  // A negative height has been turned positive, so height holds the row count. kMaxPictureSide
  // caps both sides.
  if (l.width <= 0 || height <= 0 || l.width > kMaxPictureSide || height > kMaxPictureSide) return std::nullopt;
  if (l.bits != 1 && l.bits != 4 && l.bits != 8 && l.bits != 24 && l.bits != 32) return std::nullopt;

  std::array<std::array<std::uint8_t, 3>, 256> palette{};
  if (!b.has(l.palette_offset, std::size_t{l.palette_count} * l.palette_entry_size)) return std::nullopt;
  for (std::uint32_t i = 0; i < l.palette_count; ++i) {
    const std::size_t at = l.palette_offset + std::size_t{i} * l.palette_entry_size;
    palette[i] = {b.at(at + 2), b.at(at + 1), b.at(at)};  // stored blue, green, red
  }

  const std::size_t width = static_cast<std::size_t>(l.width);
  const std::size_t rows = static_cast<std::size_t>(height);
  // Each row is padded to a multiple of 4 bytes: 3 pixels at 24 bits are 72 bits, and (72 + 31) /
  // 32 × 4 gives 12 bytes, of which 9 hold pixels.
  const std::size_t stride = (width * l.bits + 31) / 32 * 4;
  // The whole pixel area is checked once here, so the unchecked at() reads below stay inside the
  // file.
  if (!b.has(*pixel_offset, stride * rows)) return std::nullopt;

  Picture picture;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(rows);
  picture.rgb.resize(width * rows * 3);
  for (std::size_t row = 0; row < rows; ++row) {
    // Files stored from the bottom up put the picture's last row first.
    const std::size_t stored_row = top_down ? row : rows - 1 - row;
    const std::size_t row_start = *pixel_offset + stored_row * stride;
    std::uint8_t* out = picture.rgb.data() + row * width * 3;
    for (std::size_t x = 0; x < width; ++x, out += 3) {
      if (l.bits >= 24) {
        // At 32 bits, each pixel uses the first three of its four bytes and skips the fourth.
        const std::size_t at = row_start + x * (l.bits / 8);
        out[0] = b.at(at + 2);
        out[1] = b.at(at + 1);
        out[2] = b.at(at);
        continue;
      }
      const std::size_t bit = x * l.bits;
      // The leftmost pixel sits in the byte's high bits. At 4 bits, pixel 1 starts at bit 4, and
      // the shift is 8 − 4 − 4 = 0, which takes the low nibble. At 1 bit, pixel 3 gives a shift of
      // 4.
      const unsigned shift = 8 - l.bits - static_cast<unsigned>(bit % 8);
      const unsigned index = (b.at(row_start + bit / 8) >> shift) & ((1u << l.bits) - 1);
      // An index past the palette's count rejects the whole file.
      if (index >= l.palette_count) return std::nullopt;
      out[0] = palette[index][0];
      out[1] = palette[index][1];
      out[2] = palette[index][2];
    }
  }
  return picture;
}

}  // namespace forms
