// A message box as a real dialog: the program waits until the person presses one of its buttons.
#pragma once

#include <cstdint>
#include <string_view>

namespace forms::window {

// MessageBoxA's style: the buttons in the low four bits, the icon in the next four.
// Returns the pressed button's identifier as MessageBoxA does (IDOK 1, IDCANCEL 2, IDABORT 3,
// IDRETRY 4, IDIGNORE 5, IDYES 6, IDNO 7).  Title and text are UTF-8.
int message_box(std::string_view title, std::string_view text, std::uint32_t style);

}  // namespace forms::window
