// One form's window: its caption, size and place kept like the form's, a widget per control, and
// the close box reported as the person's action.
#pragma once

#include <FL/Fl_Double_Window.H>

#include <memory>
#include <vector>

#include "platform/forms/fltk/control_widget.h"
#include "platform/forms/fltk/user_action.h"
#include "platform/forms/forms.h"

namespace forms::window {

class FormWindow {
 public:
  FormWindow(Form& form, const ActionSink& sink);
  FormWindow(const FormWindow&) = delete;
  FormWindow& operator=(const FormWindow&) = delete;

  const Form& form() const { return *form_; }
  Fl_Double_Window& window() { return *window_; }
  // The form itself changed (caption, size, visibility, loaded or not): everything is looked at
  // again, as unloading or loading resets every control.
  void sync_form();
  void sync_control(const Control& control);
  void sync_controls();

 private:
  ControlWidget* widget_of(const Control& control);

  Form* form_;
  const ActionSink* sink_;
  std::unique_ptr<Fl_Double_Window> window_;
  std::vector<std::unique_ptr<ControlWidget>> widgets_;  // in the form's order
  bool placed_ = false;
  // The form's state when its widgets were last brought up to date: a change of size alone (a
  // window growing open) leaves them be.
  bool synced_ = false;
  bool synced_loaded_ = false;
  bool synced_visible_ = false;
};

}  // namespace forms::window
