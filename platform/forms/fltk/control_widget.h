// One control's widget: made from the control's kind, kept like the control, and reporting what a
// person does to it.
#pragma once

#include <FL/Fl_Widget.H>

#include "platform/forms/fltk/user_action.h"
#include "platform/forms/forms.h"

namespace forms::window {

// Twips to pixels.
int pixels(int twips);

class ControlWidget {
 public:
  // Adds the widget to the FLTK group being built (the form's window).
  ControlWidget(const Control& control, const ActionSink& sink);
  ControlWidget(const ControlWidget&) = delete;
  ControlWidget& operator=(const ControlWidget&) = delete;

  void sync();
  Fl_Widget* widget() const { return widget_; }
  const Control& control() const { return *control_; }

 private:
  void report(UserAction action) const;
  void sync_geometry();
  void sync_text();
  void sync_list();
  void sync_value();

  const Control* control_;
  const ActionSink* sink_;
  Fl_Widget* widget_ = nullptr;  // owned by the window
  std::string label_;            // the UTF-8 label the widget shows
};

}  // namespace forms::window
