#include "platform/forms/fltk/window_front_end.h"

#include <FL/Fl.H>
#include <FL/x.H>

#include <stdexcept>
#include <thread>

#include "platform/forms/driver.h"
#include "platform/forms/fltk/fonts.h"

namespace forms::window {
namespace {

// A form that grows step by step (the windows' opening and closing) is shown as it grows: a
// frame at most every 15 ms, and a short pause per step, so that the 768 steps of a window's
// opening take about a quarter of a second.
constexpr auto kFrameInterval = std::chrono::milliseconds(15);
constexpr auto kStepPause = std::chrono::microseconds(300);

void open_display() {
  fl_open_display();
  if (fl_display == nullptr) throw std::runtime_error("no display (is DISPLAY set?)");
}

}  // namespace

WindowFrontEnd::WindowFrontEnd(Application& app, ProgramRunner runner)
    : app_(app), runner_(std::move(runner)), sink_([this](UserAction a) { pending_.push_back(std::move(a)); }) {
  open_display();
  Fl::background(192, 192, 192);  // the system's 3D face colour
  Fl::visual(FL_RGB);
  register_fonts();
  app_.set_view(this);
  for (const auto& form : app_.forms())
    if (form->visible()) window_of(*form, true)->sync_form();
}

WindowFrontEnd::~WindowFrontEnd() {
  app_.set_view(nullptr);
  for (const auto& w : windows_) w->window().hide();
  Fl::check();
}

FormWindow* WindowFrontEnd::window_of(Form& form, bool create) {
  for (const auto& w : windows_)
    if (&w->form() == &form) return w.get();
  if (!create) return nullptr;
  windows_.push_back(std::make_unique<FormWindow>(form, sink_));
  return windows_.back().get();
}

void WindowFrontEnd::changed(Form& form, const Control* control) {
  FormWindow* w = window_of(form, control == nullptr && form.visible());
  if (w == nullptr) return;
  if (control != nullptr) {
    w->sync_control(*control);
    return;
  }
  const int old_w = w->window().w(), old_h = w->window().h();
  w->sync_form();
  if (form.visible() && (w->window().w() != old_w || w->window().h() != old_h)) pace_animation();
}

void WindowFrontEnd::pace_animation() {
  std::this_thread::sleep_for(kStepPause);
  const auto now = std::chrono::steady_clock::now();
  if (now - last_frame_ < kFrameInterval) return;
  last_frame_ = now;
  Fl::check();
}

void WindowFrontEnd::ended() {
  for (const auto& w : windows_) w->window().hide();
}

void WindowFrontEnd::perform(const UserAction& a) {
  switch (a.kind) {
    case UserAction::Kind::Click: click(app_, a.control); break;
    case UserAction::Kind::Type: type(app_, a.control, a.text); break;
    case UserAction::Kind::Select: select(app_, a.control, a.line); break;
    case UserAction::Kind::Close: close(app_); break;
  }
}

bool WindowFrontEnd::run(std::chrono::steady_clock::duration limit) {
  const auto start = std::chrono::steady_clock::now();
  while (!app_.ended() && std::chrono::steady_clock::now() - start < limit) {
    if (pending_.empty() && Fl::wait(0.25) < 0) break;
    while (!pending_.empty() && !app_.ended()) {
      const UserAction action = pending_.front();
      pending_.pop_front();
      runner_([this, action] { perform(action); });
      // A refused action (a click that raced a disable) leaves the widgets as the person left
      // them: show the forms as they are.
      for (const auto& w : windows_) {
        w->sync_form();
        w->sync_controls();
      }
    }
  }
  for (const auto& w : windows_) w->window().hide();
  Fl::check();
  return app_.ended();
}

}  // namespace forms::window

// Fontconfig (under FLTK's Xft fonts) keeps its font caches for the life of the process by design;
// the leak checker of sanitizer builds is told so, and still reports anything else left behind.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
