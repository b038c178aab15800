// The program's forms as real windows on the user's display.  What a person does in them is
// carried out by the headless driver (driver.h), so a click in a window and a script's click are
// the same action; the program's own code runs wherever the caller's runner puts it (on the
// simulated machine), never inside an FLTK callback.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/forms/fltk/form_window.h"
#include "platform/forms/fltk/user_action.h"
#include "platform/forms/forms.h"

namespace forms::window {

// Runs a piece of the program (an action and the handlers it raises) and returns when it is done.
using ProgramRunner = std::function<void(std::function<void()>)>;

class WindowFrontEnd : public View {
 public:
  // Watches `app` from now on; throws std::runtime_error when no display can be opened.
  WindowFrontEnd(Application& app, ProgramRunner runner);
  ~WindowFrontEnd() override;
  WindowFrontEnd(const WindowFrontEnd&) = delete;
  WindowFrontEnd& operator=(const WindowFrontEnd&) = delete;

  // Shows the windows and handles what the person does until the program ends, or at most for
  // `limit`: whether the program ended.
  bool run(std::chrono::steady_clock::duration limit = std::chrono::steady_clock::duration::max());

  void changed(Form& form, const Control* control) override;
  void ended() override;

 private:
  FormWindow* window_of(Form& form, bool create);
  void perform(const UserAction& action);
  void pace_animation();

  Application& app_;
  ProgramRunner runner_;
  ActionSink sink_;
  std::deque<UserAction> pending_;
  std::vector<std::unique_ptr<FormWindow>> windows_;
  std::chrono::steady_clock::time_point last_frame_{};
};

}  // namespace forms::window
