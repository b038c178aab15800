// How the demo writes its measured figures.
#pragma once

#include <cstdio>
#include <string>

namespace app {

// `value` with `decimals` digits after the point: fixed(11503.4, 0) is "11503".
inline std::string fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

}  // namespace app
