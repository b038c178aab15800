/*
 * Shows a modal dialog built from the style bits and returns the code of the answer chosen. The
 * low four bits pick the buttons and the next four an optional round icon. The message is measured
 * in the dialog font to size the window, and the buttons are centred along its bottom. A local
 * event loop then runs until a button or an allowed close sets the shared DialogState. Each
 * button's callback holds a pointer into presses, so that vector is filled completely before any
 * pointer is taken.
 */
#include "platform/forms/fltk/message_box.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/forms/fltk/fonts.h"

namespace forms::window {
namespace {

enum Answer : int { kOk = 1, kCancel = 2, kAbort = 3, kRetry = 4, kIgnore = 5, kYes = 6, kNo = 7 };

struct Choice {
  const char* label;
  int answer;
};

std::vector<Choice> buttons_of(std::uint32_t style) {
  // Button sets 1 to 5 are listed; 0 and any value above 5 give OK alone.
  switch (style & 0xF) {
    case 1: return {{"OK", kOk}, {"Cancel", kCancel}};
    case 2: return {{"&Abort", kAbort}, {"&Retry", kRetry}, {"&Ignore", kIgnore}};
    case 3: return {{"&Yes", kYes}, {"&No", kNo}, {"Cancel", kCancel}};
    case 4: return {{"&Yes", kYes}, {"&No", kNo}};
    case 5: return {{"&Retry", kRetry}, {"Cancel", kCancel}};
    default: return {{"OK", kOk}};
  }
}

struct Icon {
  const char* symbol;
  Fl_Color color;
};

std::optional<Icon> icon_of(std::uint32_t style) {
  // Without an icon, the text starts at the left margin.
  switch (style & 0xF0) {
    case 0x10: return Icon{"X", FL_RED};
    case 0x20: return Icon{"?", FL_BLUE};
    case 0x30: return Icon{"!", FL_YELLOW};
    case 0x40: return Icon{"i", FL_BLUE};
    default: return std::nullopt;
  }
}

// The dialog's answer when it is closed without a button: Cancel where there is one, OK for a
// box with only OK; otherwise (Yes/No, Abort/Retry/Ignore) it cannot be closed so.
std::optional<int> closing_answer(std::span<const Choice> choices) {
  for (const Choice& c : choices)
    if (c.answer == kCancel) return kCancel;
  if (choices.size() == 1) return kOk;
  return std::nullopt;
}

struct DialogState {
  std::optional<int> answer;
  std::optional<int> on_close;
};

// What a button's callback needs: the dialog's state and the button's answer.
struct Press {
  DialogState* state;
  int answer;
};

constexpr int kMargin = 12, kIconSide = 32, kButtonW = 75, kButtonH = 23, kGap = 6;

}  // namespace

int message_box(std::string_view title, std::string_view text, std::uint32_t style) {
  const std::vector<Choice> choices = buttons_of(style);
  const auto icon = icon_of(style);
  const Font font{.name = "MS Sans Serif", .size = 8.25};
  const std::string message(text);

  fl_font(fltk_font(font), fltk_size(font));
  int text_w = 400, text_h = 0;
  // A non-zero text_w makes fl_measure wrap at that width, so lines are at most 400 pixels wide;
  // it returns the wrapped width and height.
  fl_measure(message.c_str(), text_w, text_h, 0);
  text_w += 8;  // room for the rounding of the drawn text's width

  const int icon_room = icon ? kIconSide + kMargin : 0;
  // Three buttons need 3 * (75 + 6) - 6 = 237 pixels.
  const int buttons_w = static_cast<int>(choices.size()) * (kButtonW + kGap) - kGap;
  const int w = std::max(kMargin * 2 + icon_room + text_w, kMargin * 2 + buttons_w);
  const int body_h = std::max(text_h, icon ? kIconSide : 0);
  // There are three margins: above the body, between the body and the buttons, and below the
  // buttons.
  const int h = kMargin * 3 + body_h + kButtonH;

  // Widgets created next join this window until end(), and the window deletes them with itself on
  // return.
  Fl_Window dialog(w, h);
  const std::string caption(title);
  dialog.copy_label(caption.c_str());
  if (icon) {
    auto* box = new Fl_Box(FL_OVAL_BOX, kMargin, kMargin, kIconSide, kIconSide, icon->symbol);
    box->color(icon->color);
    box->labelcolor(icon->color == FL_YELLOW ? FL_BLACK : FL_WHITE);
    box->labelfont(FL_HELVETICA_BOLD);
    box->labelsize(20);
  }
  auto* body = new Fl_Box(kMargin + icon_room, kMargin, text_w, body_h);
  body->copy_label(message.c_str());
  body->labelfont(fltk_font(font));
  body->labelsize(fltk_size(font));
  body->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);

  DialogState state{std::nullopt, closing_answer(choices)};
  std::vector<Press> presses;
  for (const Choice& c : choices) presses.push_back({&state, c.answer});
  int left = (w - buttons_w) / 2;
  for (std::size_t i = 0; i < choices.size(); ++i, left += kButtonW + kGap) {
    auto* button = new Fl_Button(left, h - kMargin - kButtonH, kButtonW, kButtonH);
    button->copy_label(choices[i].label);
    button->labelsize(fltk_size(font));
    if (i == 0) button->shortcut(FL_Enter);
    button->callback([](Fl_Widget*, void* data) {
      const auto* press = static_cast<Press*>(data);
      press->state->answer = press->answer;
    }, &presses[i]);
  }
  dialog.end();
  // This callback replaces FLTK's default, which would hide the window, so a close with no allowed
  // answer leaves a Yes/No box open.
  dialog.callback([](Fl_Widget*, void* data) {
    auto* s = static_cast<DialogState*>(data);
    if (s->on_close) s->answer = s->on_close;
  }, &state);
  dialog.set_modal();
  dialog.position((Fl::w() - w) / 2, (Fl::h() - h) / 2);
  dialog.show();
  while (!state.answer && dialog.shown()) Fl::wait();
  dialog.hide();
  // If the window closed without an answer, the close answer is used, or kCancel when there was
  // none.
  return state.answer.value_or(state.on_close.value_or(kCancel));
}

}  // namespace forms::window
