#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/forms/picture.h"

namespace forms {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// A bitmap file with a 40-byte information header, the palette given (blue, green, red, 0 per
// entry) and the rows as stored (already padded to four bytes).
Bytes info_bmp(std::int32_t width, std::int32_t height, std::uint16_t bits, const Bytes& palette, const Bytes& rows) {
  Bytes b(54);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 2, static_cast<std::uint32_t>(54 + palette.size() + rows.size()));
  put32(b, 10, static_cast<std::uint32_t>(54 + palette.size()));
  put32(b, 14, 40);
  put32(b, 18, static_cast<std::uint32_t>(width));
  put32(b, 22, static_cast<std::uint32_t>(height));
  put16(b, 26, 1);
  put16(b, 28, bits);
  put32(b, 46, static_cast<std::uint32_t>(palette.size() / 4));
  b.insert(b.end(), palette.begin(), palette.end());
  b.insert(b.end(), rows.begin(), rows.end());
  return b;
}

const Bytes kRed = {255, 0, 0}, kGreen = {0, 255, 0}, kBlue = {0, 0, 255}, kWhite = {255, 255, 255};

Bytes pixels(std::initializer_list<Bytes> list) {
  Bytes out;
  for (const Bytes& p : list) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Bitmap, EachPixelFormatDecodesToTheSameTwoByTwoPicture) {
  // Top row red, green; bottom row blue, white.  Stored bottom-up unless the height is negative.
  const Bytes palette = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};  // R G B W
  struct Case {
    const char* what;
    Bytes file;
  };
  const Case cases[] = {
      {"24 bits", info_bmp(2, 2, 24, {}, {255, 0, 0, 255, 255, 255, 0, 0, /**/ 0, 0, 255, 0, 255, 0, 0, 0})},
      {"24 bits top-down", info_bmp(2, -2, 24, {}, {0, 0, 255, 0, 255, 0, 0, 0, /**/ 255, 0, 0, 255, 255, 255, 0, 0})},
      {"32 bits", info_bmp(2, 2, 32, {}, {255, 0, 0, 0, 255, 255, 255, 0, /**/ 0, 0, 255, 0, 0, 255, 0, 0})},
      {"8 bits", info_bmp(2, 2, 8, palette, {2, 3, 0, 0, /**/ 0, 1, 0, 0})},
      {"4 bits", info_bmp(2, 2, 4, palette, {0x23, 0, 0, 0, /**/ 0x01, 0, 0, 0})},
  };
  const Picture expected{2, 2, pixels({kRed, kGreen, kBlue, kWhite})};
  for (const Case& c : cases) EXPECT_EQ(read_bmp(c.file), expected) << c.what;
}

TEST(Bitmap, OneBitRowsReadTheirBitsFromTheHighestDown) {
  const Bytes palette = {0, 0, 0, 0, 255, 255, 255, 0};  // black, white
  const auto p = read_bmp(info_bmp(10, 1, 1, palette, {0b10100000, 0b01000000, 0, 0}));
  ASSERT_TRUE(p);
  const Bytes k = {0, 0, 0};
  EXPECT_EQ(p->rgb, pixels({kWhite, k, kWhite, k, k, k, k, k, k, kWhite}));
}

TEST(Bitmap, TheOldCoreHeaderWithThreeBytePaletteEntries) {
  Bytes b(26);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 10, 26 + 6);
  put32(b, 14, 12);
  put16(b, 18, 1);
  put16(b, 20, 1);
  put16(b, 22, 1);
  put16(b, 24, 1);
  const Bytes rest = {0, 0, 255, /**/ 255, 0, 0, /**/ 0x80, 0, 0, 0};  // red, blue; pixel 1
  b.insert(b.end(), rest.begin(), rest.end());
  EXPECT_EQ(read_bmp(b), (Picture{1, 1, kBlue}));
}

TEST(Bitmap, DamagedFilesGiveNoPictureAndNeverReadPastTheEnd) {
  const Bytes palette = {0, 0, 255, 0, 0, 255, 0, 0};
  const Bytes good = info_bmp(2, 2, 8, palette, {0, 1, 0, 0, 1, 0, 0, 0});
  ASSERT_TRUE(read_bmp(good));
  // Every cut-off copy of a good file is refused (the sanitizers see any read past the end).
  for (std::size_t n = 0; n < good.size(); ++n) {
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(read_bmp(cut)) << n << " bytes";
  }
  auto damaged = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  const Bytes cases[] = {
      damaged([](Bytes& b) { b[0] = 'X'; }),
      damaged([](Bytes& b) { put32(b, 10, 0xFFFFFFF0); }),                    // pixels far past the end
      damaged([](Bytes& b) { put32(b, 14, 0xFFFFFFFF); }),                    // header size
      damaged([](Bytes& b) { put32(b, 18, 0x7FFFFFFF); }),                    // width
      damaged([](Bytes& b) { put32(b, 22, 0x80000000); }),                    // height, most negative
      damaged([](Bytes& b) { put32(b, 18, 0); }),
      damaged([](Bytes& b) { put16(b, 28, 16); }),                            // unsupported depth
      damaged([](Bytes& b) { put32(b, 30, 1); }),                             // run-length compressed
      damaged([](Bytes& b) { put32(b, 46, 1); }),                             // pixel 1 is past the palette
      damaged([](Bytes& b) { put32(b, 46, 300); }),                           // more colours than 8 bits hold
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_FALSE(read_bmp(cases[i])) << "case " << i;
}

}  // namespace
}  // namespace forms
