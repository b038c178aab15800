#include "platform/forms/fltk/form_window.h"

#include <FL/Fl.H>

#include <algorithm>
#include <string>

namespace forms::window {
namespace {

int client_w(const Form& form) { return std::max(pixels(client_width(form.width())), 1); }
int client_h(const Form& form) { return std::max(pixels(client_height(form.height())), 1); }

bool is_frame(const Control& c) { return c.kind() == ControlKind::Frame; }

}  // namespace

FormWindow::FormWindow(Form& form, const ActionSink& sink)
    : form_(&form), sink_(&sink), window_(std::make_unique<Fl_Double_Window>(client_w(form), client_h(form))) {
  window_->callback([](Fl_Widget*, void* self) {
    // FLTK closes a window on Escape too; these windows close only by their close box.
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    const auto* me = static_cast<FormWindow*>(self);
    (*me->sink_)({.kind = UserAction::Kind::Close});
  }, this);
  // Frames first, so that they are drawn beneath the controls they hold.
  for (bool frames : {true, false})
    for (const auto& c : form.controls())
      if (is_frame(*c) == frames) widgets_.push_back(std::make_unique<ControlWidget>(*c, sink));
  window_->end();
  sync_form();
}

ControlWidget* FormWindow::widget_of(const Control& control) {
  for (const auto& w : widgets_)
    if (&w->control() == &control) return w.get();
  return nullptr;
}

void FormWindow::sync_control(const Control& control) {
  if (ControlWidget* w = widget_of(control)) w->sync();
}

void FormWindow::sync_controls() {
  for (const auto& widget : widgets_) widget->sync();
  synced_ = true;
  synced_loaded_ = form_->loaded();
  synced_visible_ = form_->visible();
}

void FormWindow::sync_form() {
  const std::string caption = form_->caption();
  if (caption != (window_->label() ? window_->label() : "")) window_->copy_label(caption.c_str());
  const int w = client_w(*form_), h = client_h(*form_);
  if (form_->design().fixed_border) {
    window_->size_range(w, h, w, h);
  } else {
    window_->size_range(1, 1);
  }
  if (window_->w() != w || window_->h() != h) window_->size(w, h);
  if (!synced_ || synced_loaded_ != form_->loaded() || synced_visible_ != form_->visible()) sync_controls();
  if (!form_->visible()) {
    window_->hide();
    return;
  }
  if (!placed_) {
    // The first time it appears, the window is centred on the screen at its designed size (it
    // may appear at another, to grow into that one).
    const int design_w = pixels(client_width(form_->design().width));
    const int design_h = pixels(client_height(form_->design().height));
    window_->position(std::max((Fl::w() - design_w) / 2, 0), std::max((Fl::h() - design_h) / 2, 0));
    placed_ = true;
  }
  if (!window_->shown()) window_->show();
  window_->redraw();
}

}  // namespace forms::window
