// The uninstall window: the brand picture at the top left with the name and title beside it, the
// information lines below, the models' check boxes in two columns of four, and the buttons along
// the bottom.  Twips, as the designer saved them.
#include "uninstall/designs.h"

namespace uninstall {
namespace {

using forms::ControlDesign;
using forms::ControlKind;
using forms::Font;

constexpr Font kTitleFont = {.name = "Arial", .size = 15.75};
constexpr Font kInfoFont = {.name = "Arial", .size = 9.75};
constexpr Font kBrandFont = {.name = "MS Sans Serif", .size = 21.75};
constexpr Font kWesternModelFont = {.name = "Times New Roman", .size = 11.25};
// The Big5 charset is used for the captions of boxes 2 to 4 and 6 to 8; boxes 1 and 5 use
// kWesternModelFont.
constexpr Font kChineseModelFont = {.name = "PMingLiU", .size = 11.25, .charset = forms::kChineseBig5Charset};
constexpr forms::Color kBlue = 0x0000FF;

// A check box's position inside Frame1 comes from a column (0 or 1) and a row (0 to 3). For
// example, column 1, row 1 gives left 3720 and top 720.
constexpr int kCheckLeft[2] = {240, 3720};
constexpr int kCheckTop[4] = {300, 720, 1140, 1560};
constexpr int kCheckWidth = 3300, kCheckHeight = 345;

// Every box starts disabled and belongs to Frame1. Column 0 spans 240 to 3540 and column 1 spans
// 3720 to 7020, both within the frame's width of 7230.
constexpr ControlDesign check(const char* name, int column, int row, Font font) {
  return {.name = name, .kind = ControlKind::CheckBox, .left = kCheckLeft[column], .top = kCheckTop[row],
          .width = kCheckWidth, .height = kCheckHeight, .container = "Frame1", .font = font, .enabled = false};
}

// The information lines are 270 twips apart (1560, 1830, 2100, 2370) and 255 high, leaving 15
// between them.
constexpr ControlDesign info(const char* name, int top) {
  return {.name = name, .kind = ControlKind::Label, .left = 240, .top = top, .width = 7110, .height = 255, .font = kInfoFont};
}

// All buttons share top 4890 and height 495, so they end at 5385, inside the form's height of
// 5940. The left edges and widths given below place them side by side: Go spans 120 to 1695, and
// the COM port button spans 1860 to 4050.
constexpr ControlDesign button(const char* name, const char* text, int left, int width) {
  return {.name = name, .kind = ControlKind::CommandButton, .text = text, .left = left, .top = 4890, .width = width, .height = 495};
}

// Label2 to Label6 and the check boxes carry no text here; the form's Load fills them from
// unins.dat. Frame1 is listed before the eight boxes that name it as their container.
constexpr ControlDesign kControls[] = {
    {.name = "Picture1", .kind = ControlKind::PictureBox, .left = 120, .top = 120, .width = 1815, .height = 1215, .hand_pointer = true},
    {.name = "Label1", .kind = ControlKind::Label, .text = "BAY  MATE", .left = 2100, .top = 120, .width = 5250, .height = 540,
     .font = kBrandFont, .fore_color = kBlue, .hand_pointer = true},
    {.name = "Label2", .kind = ControlKind::Label, .left = 2100, .top = 780, .width = 5250, .height = 420, .font = kTitleFont},
    {.name = "Line1", .kind = ControlKind::Line, .left = 120, .top = 1440, .width = 7230, .height = 0},
    info("Label3", 1560),
    info("Label4", 1830),
    info("Label5", 2100),
    info("Label6", 2370),
    {.name = "Frame1", .kind = ControlKind::Frame, .text = "Choices", .left = 120, .top = 2700, .width = 7230, .height = 2040},
    check("Check1", 0, 0, kWesternModelFont),
    check("Check2", 0, 1, kChineseModelFont),
    check("Check3", 0, 2, kChineseModelFont),
    check("Check4", 0, 3, kChineseModelFont),
    check("Check5", 1, 0, kWesternModelFont),
    check("Check6", 1, 1, kChineseModelFont),
    check("Check7", 1, 2, kChineseModelFont),
    check("Check8", 1, 3, kChineseModelFont),
    [] {
      // button() cannot set default_button, so the lambda flags a copy, making Go the form's
      // default button.
      ControlDesign go = button("Command1", "Go", 120, 1575);
      go.default_button = true;
      return go;
    }(),
    button("Command3", "  Change   COM Port", 1860, 2190),
    button("Command4", "Help", 4215, 1470),
    button("Command2", "Exit", 5850, 1500),
    {.name = "OLE1", .kind = ControlKind::OleContainer, .visible = false},
};

}  // namespace

// The frame and the line both run from 120 to 7350, inside the width of 7560.
const forms::FormDesign Uninstall_Design = {
    .name = "Uninstall", .caption = "Uninstall Program", .width = 7560, .height = 5940,
    .fixed_border = true, .max_button = false, .controls = kControls};

}  // namespace uninstall
