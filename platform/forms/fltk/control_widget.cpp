/*
 * Builds one FLTK widget for a form control and keeps it matching that control. The constructor
 * picks the widget class by the control's kind and applies the font and colours. It then wires a
 * callback that turns the widget's event into a UserAction, which report names and passes to the
 * sink, and finishes with one sync. sync is called again whenever the control changes. It copies
 * geometry, text, list lines, check value, visibility, enabled state, picture and focus, and most
 * steps write to the widget only when it differs.
 */
#include "platform/forms/fltk/control_widget.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Menu_Button.H>

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/forms/fltk/fonts.h"
#include "platform/forms/fltk/widgets.h"

namespace forms::window {
namespace {

// FLTK reads '@' in labels as a symbol; "@@" is a plain one.
std::string label_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Each '@' is doubled: a@b becomes a@@b.
    if (c == '@') out += '@';
    out += c;
  }
  return out;
}

// Menu item texts: '/' would open a submenu, '&' and '_' mark shortcuts and dividers.
std::string menu_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Backslash is escaped as well, since it is the escape character itself: A/B becomes A\/B.
    if (c == '/' || c == '\\' || c == '&' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

Fl_Color fltk_color(Color c) {
  // Red sits in bits 16-23, green in 8-15 and blue in 0-7. The uchar casts keep the low eight bits
  // of each shift, so 0x123456 gives 0x12, 0x34 and 0x56.
  return fl_rgb_color(static_cast<uchar>(c >> 16), static_cast<uchar>(c >> 8), static_cast<uchar>(c));
}

Fl_Widget* make_widget(const Control& c) {
  switch (c.kind()) {
    case ControlKind::Label: {
      // Every widget starts at 1x1 at the origin; sync_geometry gives it its real place and size.
      auto* w = new ClickableBox(0, 0, 1, 1);
      w->box(FL_NO_BOX);
      w->align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
      w->set_hand_pointer(c.design().hand_pointer);
      return w;
    }
    case ControlKind::PictureBox: {
      auto* w = new ClickableBox(0, 0, 1, 1);
      w->box(FL_DOWN_BOX);
      w->set_hand_pointer(c.design().hand_pointer);
      return w;
    }
    case ControlKind::Frame:
      return new FrameBox(0, 0, 1, 1);
    case ControlKind::CheckBox: {
      auto* w = new Fl_Check_Button(0, 0, 1, 1);
      w->down_box(FL_DOWN_BOX);
      return w;
    }
    case ControlKind::CommandButton: {
      auto* w = new Fl_Button(0, 0, 1, 1);
      // Enter presses the default button from anywhere in its window.
      if (c.design().default_button) w->shortcut(FL_Enter);
      return w;
    }
    case ControlKind::ListBox: {
      auto* w = new Fl_Hold_Browser(0, 0, 1, 1);
      w->format_char(0);  // lines are plain text, not formatted
      // A column_char of 0 keeps tab characters in item text from splitting lines into columns.
      w->column_char(0);
      return w;
    }
    case ControlKind::ComboBox:
      return new Fl_Input_Choice(0, 0, 1, 1);
    case ControlKind::TextBox:
      return new Fl_Input(0, 0, 1, 1);
    case ControlKind::Line:
      return new SeparatorLine(0, 0, 1, 1);
    case ControlKind::OleContainer:
      break;
  }
  // OleContainer, and any kind not handled above, gets a plain unframed box, so the control still
  // has a widget to place, show and hide.
  auto* w = new Fl_Box(0, 0, 1, 1);
  w->box(FL_NO_BOX);
  return w;
}

void apply_font_and_colors(Fl_Widget* w, const Control& c) {
  const Fl_Font font = fltk_font(c.font());
  const int size = fltk_size(c.font());
  w->labelfont(font);
  w->labelsize(size);
  // kSystemColor leaves FLTK's default colour in place.
  if (c.fore_color() != kSystemColor) w->labelcolor(fltk_color(c.fore_color()));
  if (c.back_color() != kSystemColor) w->color(fltk_color(c.back_color()));
  // The text inside browsers, inputs and combo inputs has font settings separate from the label's,
  // so each is set again by widget class.
  if (auto* b = dynamic_cast<Fl_Browser*>(w)) {
    b->textfont(font);
    b->textsize(size);
    if (c.fore_color() != kSystemColor) b->textcolor(fltk_color(c.fore_color()));
    // On a dark background the usual dark highlight would not show: the selected line is drawn
    // in the text's colour instead, as inverted video.
    if (c.back_color() != kSystemColor && c.fore_color() != kSystemColor) b->selection_color(fltk_color(c.fore_color()));
  } else if (auto* i = dynamic_cast<Fl_Input*>(w)) {
    i->textfont(font);
    i->textsize(size);
  } else if (auto* ic = dynamic_cast<Fl_Input_Choice*>(w)) {
    ic->textfont(font);
    ic->textsize(size);
    ic->menubutton()->textfont(font);
    ic->menubutton()->textsize(size);
  }
}

}  // namespace

// The result is rounded to the nearest pixel, with halves rounded up: 2.5 pixels become 3.
int pixels(int twips) { return static_cast<int>(std::lround(twips / static_cast<double>(kTwipsPerPixel))); }

ControlWidget::ControlWidget(const Control& control, const ActionSink& sink) : control_(&control), sink_(&sink) {
  widget_ = make_widget(control);
  apply_font_and_colors(widget_, control);
  const std::string name(control.name());
  switch (control.kind()) {
    case ControlKind::ListBox:
      widget_->callback([](Fl_Widget* w, void* self) {
        // Browser lines count from 1, and 0 means no selection, so a click on empty space reports
        // nothing. The line is passed on unchanged, matching the driver's select.
        const int line = static_cast<Fl_Browser*>(w)->value();
        if (line > 0) static_cast<ControlWidget*>(self)->report({.kind = UserAction::Kind::Select, .line = line});
      }, this);
      break;
    case ControlKind::ComboBox: {
      auto* combo = static_cast<Fl_Input_Choice*>(widget_);
      // FL_WHEN_CHANGED reports every keystroke, not only Enter or leaving the field, so the
      // control's text follows the typing.
      combo->input()->when(FL_WHEN_CHANGED);
      combo->input()->callback([](Fl_Widget* w, void* self) {
        static_cast<ControlWidget*>(self)->report({.kind = UserAction::Kind::Type, .text = static_cast<Fl_Input*>(w)->value()});
      }, this);
      combo->menubutton()->callback([](Fl_Widget* w, void* self) {
        // The menu's value is 0-based, with -1 meaning no item, hence the +1 to reach the 1-based
        // line.
        const int index = static_cast<Fl_Menu_Button*>(w)->value();
        if (index >= 0) static_cast<ControlWidget*>(self)->report({.kind = UserAction::Kind::Select, .line = index + 1});
      }, this);
      break;
    }
    case ControlKind::TextBox:
      widget_->when(FL_WHEN_CHANGED);
      widget_->callback([](Fl_Widget* w, void* self) {
        static_cast<ControlWidget*>(self)->report({.kind = UserAction::Kind::Type, .text = static_cast<Fl_Input*>(w)->value()});
      }, this);
      break;
    default:
      // Every other kind reports a Click; the driver decides what that does, such as flipping a
      // check box.
      widget_->callback([](Fl_Widget*, void* self) { static_cast<ControlWidget*>(self)->report({.kind = UserAction::Kind::Click}); },
                        this);
      break;
  }
  // The first sync places the widget and fills its contents before the window is shown.
  sync();
}

void ControlWidget::report(UserAction action) const {
  // The control's name is filled in here, once, rather than in each callback.
  action.control = control_->name();
  (*sink_)(std::move(action));
}

void ControlWidget::sync() {
  sync_geometry();
  sync_text();
  sync_list();
  sync_value();
  if (control_->shown()) {
    widget_->show();
  } else {
    widget_->hide();
  }
  if (control_->usable()) {
    widget_->activate();
  } else {
    widget_->deactivate();
  }
  // Only labels and picture boxes are made as ClickableBox, so only they take a picture.
  if (auto* box = dynamic_cast<ClickableBox*>(widget_)) box->set_picture(control_->picture());
  // Focus is taken only when the control has it, FLTK's focus is elsewhere, and the widget and its
  // parents are visible. For a combo box the inner input is the target, and focus already inside
  // the target is left where it is.
  if (control_->has_focus() && Fl::focus() != widget_ && widget_->visible_r()) {
    auto* combo = dynamic_cast<Fl_Input_Choice*>(widget_);
    Fl_Widget* target = combo != nullptr ? combo->input() : widget_;
    if (!target->contains(Fl::focus())) target->take_focus();
  }
}

void ControlWidget::sync_geometry() {
  // Control positions are relative to their container, so adding each enclosing frame's left and
  // top gives window coordinates. Twips are summed before converting, so rounding happens once.
  int left = control_->left(), top = control_->top();
  for (const Control* f = control_->container(); f != nullptr; f = f->container()) {
    left += f->left();
    top += f->top();
  }
  const bool line = control_->kind() == ControlKind::Line;
  const int w = std::max(pixels(control_->width()), 1);
  // A Line is always 2 pixels tall, for its two strokes; other sizes are at least 1 pixel.
  const int h = line ? 2 : std::max(pixels(control_->height()), 1);
  if (widget_->x() != pixels(left) || widget_->y() != pixels(top) || widget_->w() != w || widget_->h() != h) {
    widget_->resize(pixels(left), pixels(top), w, h);
    // The window is redrawn too, so the area the widget left gets repainted.
    if (widget_->window() != nullptr) widget_->window()->redraw();
  }
}

void ControlWidget::sync_text() {
  const std::string text = control_->text_utf8();
  switch (control_->kind()) {
    // List boxes take no text here; sync_list fills their lines.
    case ControlKind::ListBox:
      return;
    case ControlKind::ComboBox: {
      auto* input = static_cast<Fl_Input_Choice*>(widget_)->input();
      // Setting the value moves the typing position to the end, so it is set only when the text
      // really differs.
      if (text != input->value()) input->value(text.c_str());
      if (control_->has_focus() && control_->sel_length() > 0)
        input->position(control_->sel_start() + control_->sel_length(), control_->sel_start());
      return;
    }
    case ControlKind::TextBox: {
      auto* input = static_cast<Fl_Input*>(widget_);
      if (text != input->value()) input->value(text.c_str());
      return;
    }
    default: {
      const std::string label = label_text(text);
      // label_ holds the escaped text last given to the widget, so an unchanged caption does
      // nothing.
      if (label == label_) return;
      label_ = label;
      widget_->copy_label(label_.c_str());
      widget_->redraw();
      // The window redraws as well, because a box without a frame does not clear what the old
      // label drew beneath it.
      if (widget_->window() != nullptr) widget_->window()->redraw();
    }
  }
}

void ControlWidget::sync_list() {
  if (auto* browser = dynamic_cast<Fl_Browser*>(widget_)) {
    // The browser is refilled only when its line count or any line differs. Browser texts are
    // indexed from 1, control items from 0.
    bool same = browser->size() == control_->list_count();
    for (int i = 0; same && i < control_->list_count(); ++i)
      same = control_->utf8(control_->item(i)) == browser->text(i + 1);
    if (!same) {
      browser->clear();
      for (int i = 0; i < control_->list_count(); ++i) browser->add(control_->utf8(control_->item(i)).c_str());
    }
    // A list_index of -1 clears the selection. Otherwise the 0-based index becomes the browser's
    // 1-based line, set only when it differs.
    if (control_->list_index() < 0) {
      browser->deselect();
    } else if (browser->value() != control_->list_index() + 1) {
      browser->value(control_->list_index() + 1);
    }
  } else if (auto* combo = dynamic_cast<Fl_Input_Choice*>(widget_)) {
    Fl_Menu_Button* menu = combo->menubutton();
    // size() counts the menu's terminating item, so an empty menu can report 1, or 0 before any
    // item was added; max clamps both to 0 lines.
    bool same = std::max(menu->size() - 1, 0) == control_->list_count();  // FLTK counts the end marker
    for (int i = 0; same && i < control_->list_count(); ++i)
      same = menu->text(i) != nullptr && control_->utf8(control_->item(i)) == menu->text(i);
    if (!same) {
      menu->clear();
      // Item texts are escaped first; otherwise a '/' in an item would make a submenu.
      for (int i = 0; i < control_->list_count(); ++i) menu->add(menu_text(control_->utf8(control_->item(i))).c_str());
    }
  }
}

void ControlWidget::sync_value() {
  // Only check buttons carry a value, and any non-zero control value shows as checked.
  if (auto* check = dynamic_cast<Fl_Check_Button*>(widget_)) check->value(control_->value() != 0 ? 1 : 0);
}

}  // namespace forms::window
