// A form as its designer saved it: the form's own settings and one line per control, with
// positions and sizes in twips (1/1440 inch; 15 twips are one screen pixel at 96 dpi).  A program
// keeps its designs as constant tables; loading a form makes its controls from them afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace forms {

enum class ControlKind : std::uint8_t {
  Label,
  PictureBox,
  Frame,
  CheckBox,
  CommandButton,
  ListBox,
  ComboBox,  // a drop-down combo: a text box with a list of choices
  TextBox,
  Line,          // a separator; left/top/width/height give its two ends
  OleContainer,  // holds an embedded object; shows nothing of its own here
};

// Colours are 0xRRGGBB; kSystemColor leaves the control in its usual colours.
using Color = std::uint32_t;
inline constexpr Color kSystemColor = 0xFF000000;

// Character sets of a font as the system numbers them.
inline constexpr std::uint8_t kAnsiCharset = 0;
inline constexpr std::uint8_t kChineseBig5Charset = 136;

struct Font {
  const char* name = "MS Sans Serif";
  double size = 8.25;  // points
  bool bold = false;
  std::uint8_t charset = kAnsiCharset;  // the code page the control's texts are written in
};

struct ControlDesign {
  const char* name = "";
  ControlKind kind = ControlKind::Label;
  const char* text = "";  // the caption of labels, frames, check boxes and buttons; the text of
                          // combo and text boxes
  int left = 0, top = 0, width = 0, height = 0;  // twips, from the container's top left corner
  const char* container = nullptr;               // the frame that holds the control, if any
  Font font = {};
  bool enabled = true;
  bool visible = true;
  Color fore_color = kSystemColor;
  Color back_color = kSystemColor;
  bool default_button = false;  // Enter presses it
  bool hand_pointer = false;    // the mouse pointer turns into a hand over it
};

// What happens to a form or a control.  Load and Unload belong to the form; Click and Change to
// its controls.
enum class Event : std::uint8_t { Load, Unload, Click, Change };

class Form;

// One line of a form's table of event handlers: the control ("" for the form itself), the event
// and the function that handles it.  The function gets the form the event happened on.
struct Handler {
  const char* control = "";
  Event event = Event::Click;
  void (*handle)(Form& me) = nullptr;
};

struct FormDesign {
  const char* name = "";
  const char* caption = "";
  int width = 0, height = 0;  // twips, with the window's border and title bar
  bool fixed_border = true;   // the user cannot resize it
  bool max_button = false;
  std::span<const ControlDesign> controls = {};  // in the form's order (its tab order)
};

// A form's Width and Height count its window's frame and title bar; inside is the client area
// that the controls' positions start from.  Twips, as on a 96-dpi display.
inline constexpr int kTwipsPerPixel = 15;
inline constexpr int kFrameTwips = 3 * kTwipsPerPixel;     // each side
inline constexpr int kTitleBarTwips = 18 * kTwipsPerPixel;
constexpr int client_width(int form_width) { return form_width - 2 * kFrameTwips; }
constexpr int client_height(int form_height) { return form_height - 2 * kFrameTwips - kTitleBarTwips; }

// A form as the program has it: its design and the code that handles its events.
struct FormModule {
  const FormDesign* design = nullptr;
  std::span<const Handler> handlers = {};
};

}  // namespace forms
