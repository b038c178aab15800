// The package's picture: a device bay drawn in a few rectangles, stored as the 24-bit bottom-up
// Windows bitmap that the program loads.
#include <array>
#include <cstdint>
#include <vector>

#include "machine/package.h"

namespace machine {
namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 112;

struct Rgb {
  std::uint8_t r, g, b;
};

struct Box {
  int left, top, right, bottom;
  Rgb color;
};

// Drawn in order, later boxes over earlier ones.
constexpr std::array<Box, 7> kBoxes{{
    {0, 0, kWidth, kHeight, {0x10, 0x2A, 0x6B}},    // night blue
    {8, 10, 88, 60, {0xC8, 0xCC, 0xD4}},            // the bay's front
    {14, 18, 82, 30, {0x30, 0x34, 0x3C}},           // its slot
    {70, 46, 80, 52, {0x30, 0xD0, 0x40}},           // the power light
    {14, 40, 50, 44, {0x80, 0x84, 0x8C}},           // a groove
    {8, 74, 88, 80, {0xF0, 0xC0, 0x20}},            // a gold stripe
    {8, 88, 88, 100, {0xFF, 0xFF, 0xFF}},           // the label field
}};

void put16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, unsigned v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

Rgb pixel(int x, int y) {
  Rgb color{};
  for (const Box& box : kBoxes) {
    if (x >= box.left && x < box.right && y >= box.top && y < box.bottom) color = box.color;
  }
  return color;
}

}  // namespace

std::vector<std::uint8_t> brand_bitmap() {
  const unsigned row = (kWidth * 3 + 3) / 4 * 4;
  const unsigned image = row * kHeight;
  std::vector<std::uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  put32(out, 54 + image);  // file size
  put32(out, 0);
  put32(out, 54);          // where the pixels start
  put32(out, 40);          // information header
  put32(out, kWidth);
  put32(out, kHeight);     // positive: bottom-up
  put16(out, 1);           // planes
  put16(out, 24);          // bits per pixel
  put32(out, 0);           // no compression
  put32(out, image);
  put32(out, 3780);        // 96 dpi
  put32(out, 3780);
  put32(out, 0);
  put32(out, 0);
  for (int y = kHeight - 1; y >= 0; --y) {
    for (int x = 0; x < kWidth; ++x) {
      const Rgb c = pixel(x, y);
      out.push_back(c.b);
      out.push_back(c.g);
      out.push_back(c.r);
    }
    out.resize(out.size() + row - kWidth * 3, 0);
  }
  return out;
}

}  // namespace machine
