// What a person did in a window, handed from the widget's callback to the front end, which
// carries it out through the headless driver once FLTK's callback has returned.
#pragma once

#include <functional>
#include <string>

namespace forms::window {

struct UserAction {
  enum class Kind { Click, Type, Select, Close };
  Kind kind = Kind::Click;
  std::string control = {};  // "" for Close
  std::string text = {};     // Type
  int line = 0;         // Select, from 1
};

using ActionSink = std::function<void(UserAction)>;

}  // namespace forms::window
