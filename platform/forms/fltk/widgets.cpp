/*
 * Draws and handles the custom widgets: a box that clicks on a release inside it and draws an RGB
 * picture within its border, a frame whose border runs through its caption, and a two-stroke line.
 */
#include "platform/forms/fltk/widgets.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>

namespace forms::window {

void ClickableBox::set_picture(const std::optional<Picture>& picture) {
  // Pictures compare by value, so each sync with the same picture leaves the box alone.
  if (picture_ == picture) return;
  picture_ = picture;
  redraw();
}

int ClickableBox::handle(int event) {
  switch (event) {
    case FL_ENTER:
      if (hand_pointer_ && active_r() && window() != nullptr) window()->cursor(FL_CURSOR_HAND);
      return 1;
    case FL_LEAVE:
      if (window() != nullptr) window()->cursor(FL_CURSOR_DEFAULT);
      return 1;
    case FL_PUSH:
      // Accepting the push makes FLTK send the release here; an inactive box declines it and never
      // clicks.
      return active_r() ? 1 : 0;
    case FL_RELEASE:
      if (Fl::event_inside(this)) do_callback();
      return 1;
    default:
      return Fl_Box::handle(event);
  }
}

void ClickableBox::draw() {
  draw_box();
  if (picture_) {
    const int inset = Fl::box_dx(box());
    fl_push_clip(x() + inset, y() + inset, w() - 2 * inset, h() - 2 * inset);
    // Data is 3 bytes per pixel, and the clip keeps a larger picture inside the border.
    fl_draw_image(picture_->rgb.data(), x() + inset, y() + inset, picture_->width, picture_->height, 3);
    fl_pop_clip();
  }
  draw_label();
}

void FrameBox::draw() {
  // The border runs through the middle of the caption's line; the caption interrupts it.
  fl_font(labelfont(), labelsize());
  const int caption_h = fl_height();
  const int top = y() + caption_h / 2;
  // With a 14-pixel caption, the border starts 7 pixels down and is at least 2 pixels high.
  fl_draw_box(FL_ENGRAVED_FRAME, x(), top, w(), std::max(h() - caption_h / 2, 2), color());
  if (label() == nullptr || *label() == '\0') return;
  int text_w = 0, text_h = 0;
  fl_measure(label(), text_w, text_h, 0);
  const int left = x() + 8;
  fl_color(color());
  // The caption's strip, 2 pixels wider on each side, is filled with the background to break the
  // border.
  fl_rectf(left - 2, y(), text_w + 4, caption_h);
  fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
  fl_draw(label(), left, y(), text_w, caption_h, FL_ALIGN_LEFT, nullptr, 0);
}

void SeparatorLine::draw() {
  fl_color(FL_DARK3);
  // The dark stroke over a white one is why sync_geometry makes Line widgets 2 pixels tall.
  fl_line(x(), y(), x() + w(), y());
  fl_color(FL_WHITE);
  fl_line(x(), y() + 1, x() + w(), y() + 1);
}

}  // namespace forms::window
