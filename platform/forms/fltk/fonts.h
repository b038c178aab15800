// The forms' fonts on this display: Liberation Sans for Arial and the system's sans-serif fonts,
// Liberation Serif for Times New Roman, AR PL UMing for texts in the Chinese (Big5) character set.
#pragma once

#include <FL/Enumerations.H>

#include "platform/forms/design.h"

namespace forms::window {

// Registers the fonts with FLTK once; later calls do nothing.
void register_fonts();
Fl_Font fltk_font(const Font& font);
// Points to pixels at 96 dots per inch.
int fltk_size(const Font& font);

}  // namespace forms::window
