// The COM port window: the devices' list in its frame on the left; the free numbers' label and
// combo box and the buttons on the right.  Twips, as the designer saved them.
#include "uninstall/designs.h"

namespace uninstall {
namespace {

using forms::ControlDesign;
using forms::ControlKind;

constexpr forms::Font kListFont = {.name = "Arial", .size = 12};
constexpr forms::Font kComboFont = {.name = "MS Sans Serif", .size = 12};
constexpr forms::Color kLightText = 0xFFFFFF;
constexpr forms::Color kDarkBackground = 0x000080;

// The right column holds Label1, Combo1, Command1 and Command3; the second column holds Command2
// and Command4; all four buttons share one size.
constexpr int kRight = 3420, kSecondColumn = 4755, kButtonWidth = 1215, kButtonHeight = 435;

// Only the button's name, text, place and enabled state vary; every other field keeps its default.
constexpr ControlDesign button(const char* name, const char* text, int left, int top, bool enabled) {
  return {.name = name, .kind = ControlKind::CommandButton, .text = text, .left = left, .top = top,
          .width = kButtonWidth, .height = kButtonHeight, .enabled = enabled};
}

// List1 lies hidden under List2 in the same spot. BuildLists fills List1 in registry order and
// copies its lines into List2 sorted by COM number.
constexpr ControlDesign kControls[] = {
    {.name = "Frame1", .kind = ControlKind::Frame, .text = "Existing COM Port", .left = 120, .top = 120, .width = 3135, .height = 3240},
    {.name = "List2", .kind = ControlKind::ListBox, .left = 120, .top = 300, .width = 2895, .height = 2820, .container = "Frame1",
     .font = kListFont, .fore_color = kLightText, .back_color = kDarkBackground},
    {.name = "List1", .kind = ControlKind::ListBox, .left = 120, .top = 300, .width = 2895, .height = 2820, .container = "Frame1",
     .visible = false},
    {.name = "Label1", .kind = ControlKind::Label, .text = "Availabel COM Port  :", .left = kRight, .top = 240, .width = 2550, .height = 300},
    {.name = "Combo1", .kind = ControlKind::ComboBox, .text = "COM", .left = kRight, .top = 600, .width = 2550, .height = 420, .font = kComboFont},
    [] {
      // The helper takes no default_button flag, so a lambda sets it on a copy. Change starts
      // disabled until UpdateButtons enables it.
      ControlDesign change = button("Command1", "Change", kRight, 1260, false);
      change.default_button = true;
      return change;
    }(),
    button("Command2", "Remove", kSecondColumn, 1260, false),
    button("Command3", "Help", kRight, 2925, true),
    button("Command4", "Exit", kSecondColumn, 2925, true),
};

}  // namespace

// The caption is the title the test searches for; the sizes are twips, like the controls'.
const forms::FormDesign Form1_Design = {
    .name = "Form1", .caption = "Change and Remove COM Port Utility", .width = 6180, .height = 3840,
    .fixed_border = false, .max_button = false, .controls = kControls};

}  // namespace uninstall
