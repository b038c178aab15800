// A decoded picture and the reader of Windows bitmap files (.bmp) that makes one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace forms {

// Rows from top to bottom, three bytes (red, green, blue) per pixel, no padding.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  bool operator==(const Picture&) const = default;
};

// Largest width or height accepted, so that a damaged header cannot ask for gigabytes.
inline constexpr int kMaxPictureSide = 8192;

// Decodes an uncompressed bitmap of 1, 4, 8, 24 or 32 bits per pixel (information header of 40
// bytes or more, or the old 12-byte core header), stored bottom-up or top-down.  Every offset and
// size is checked against the file: anything damaged, truncated or unsupported gives nullopt.
std::optional<Picture> read_bmp(std::span<const std::uint8_t> file);

}  // namespace forms
