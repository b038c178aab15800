// What a person does to the program's windows, done without a display: each action acts on the
// form shown (the active form) and raises its events at once.  Scripts, tests and the window
// front end all act through these, so a click means the same everywhere.
#pragma once

#include <string>
#include <string_view>

#include "platform/forms/forms.h"

namespace forms {

enum class Outcome {
  Done,
  NoForm,       // no form is shown (the program ended, or hid them all)
  NoControl,    // the form shown has no control of that name
  NotShown,     // the control is hidden
  Disabled,     // the control, or its frame, is disabled
  NotApplicable,  // e.g. typing into a button, checking a list
  NoSuchLine,   // selecting a line the list does not have
};

// "the control is disabled", for error messages.
std::string_view describe(Outcome outcome);

// A button, label or picture: Click.  A check box: its value flips, then Click.  A list or combo
// box: Click, with the selection as it is.
Outcome click(Application& app, std::string_view control);
// Check boxes: Click when the value changes; nothing when it already is so.
Outcome check(Application& app, std::string_view control, bool on);
// Combo and text boxes: the text replaced, the list selection cleared, then Change.
Outcome type(Application& app, std::string_view control, std::string_view text);
// List and combo boxes, `line` from 1: the line selected (a combo box's text becomes it), then
// Click.
Outcome select(Application& app, std::string_view control, int line);
// The window's close box: the form unloads (its Unload handler runs first).
Outcome close(Application& app);

// The form shown, as one line: its name, then each control a person can see that has something
// to tell, in the form's order — list boxes with their lines ("…"*, the selected one marked),
// combo and text boxes with their text, check boxes on/off, and "=disabled" after any disabled
// one:  Form1 List2="INST1 (COM3)"*,"INST2 (COM5)" Combo1="COM" Command1=disabled
// Texts are UTF-8 with \" and \\ escaped.  "none" when no form is shown.
std::string describe_shown(const Application& app);

}  // namespace forms
