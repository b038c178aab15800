// Widgets for the controls that FLTK has no ready match for: labels and picture boxes that take
// clicks (with a hand pointer where the design asks), a frame with its caption on the border
// line, and a sunken separator line.
#pragma once

#include <FL/Fl_Box.H>
#include <FL/Fl_Widget.H>

#include <optional>

#include "platform/forms/picture.h"

namespace forms::window {

class ClickableBox : public Fl_Box {
 public:
  ClickableBox(int x, int y, int w, int h) : Fl_Box(x, y, w, h) {}
  void set_hand_pointer(bool hand) { hand_pointer_ = hand; }
  void set_picture(const std::optional<Picture>& picture);
  int handle(int event) override;

 protected:
  void draw() override;

 private:
  bool hand_pointer_ = false;
  std::optional<Picture> picture_;
};

class FrameBox : public Fl_Widget {
 public:
  FrameBox(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}

 protected:
  void draw() override;
};

class SeparatorLine : public Fl_Widget {
 public:
  SeparatorLine(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}

 protected:
  void draw() override;
};

}  // namespace forms::window
