/*
 * Maps a form Font to one of six FLTK font slots, registered once from FL_FREE_FONT onward, and
 * converts its point size to pixels. fltk_font registers the fonts itself, so callers need no set
 * order.
 */
#include "platform/forms/fltk/fonts.h"

#include <FL/Fl.H>

#include <cmath>
#include <string_view>

namespace forms::window {
namespace {

// FLTK's Xft names: the first character tells the style (' ' regular, 'B' bold).
enum Slot : int { kSans, kSansBold, kSerif, kSerifBold, kChinese, kChineseBold, kSlots };
constexpr const char* kNames[kSlots] = {" Liberation Sans", "BLiberation Sans", " Liberation Serif",
                                        "BLiberation Serif", " AR PL UMing TW", "BAR PL UMing TW"};

Fl_Font slot_font(int slot) { return static_cast<Fl_Font>(FL_FREE_FONT + slot); }

bool is_serif(std::string_view name) { return name.starts_with("Times") || name == "MS Serif"; }

}  // namespace

void register_fonts() {
  // The static initialiser runs the loop only on the first call.
  static const bool registered = [] {
    for (int slot = 0; slot < kSlots; ++slot) Fl::set_font(slot_font(slot), kNames[slot]);
    return true;
  }();
  (void)registered;
}

Fl_Font fltk_font(const Font& font) {
  register_fonts();
  // The character set wins over the name, so a Big5 font named Times still gets the Chinese pair.
  // Bold adds 1: kSerif + 1 is kSerifBold.
  const int family = font.charset == kChineseBig5Charset ? kChinese : is_serif(font.name) ? kSerif : kSans;
  return slot_font(family + (font.bold ? 1 : 0));
}

// For example, 8.25 points give 8.25 * 96 / 72 = 11 pixels.
int fltk_size(const Font& font) { return static_cast<int>(std::lround(font.size * 96.0 / 72.0)); }

}  // namespace forms::window
