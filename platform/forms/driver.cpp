/*
 * Carries out a person's actions on the active form without a display, and renders that form as
 * one line of text. Each action first resolves its control through usable_control, then checks the
 * control's kind, changes its state and raises the event on the form. describe turns an outcome
 * into message text. describe_shown walks the form's controls in order and uses shown_value for
 * what each one holds.
 */
#include "platform/forms/driver.h"

#include <optional>
#include <string>

namespace forms {
namespace {

struct Target {
  Outcome outcome = Outcome::Done;
  Control* control = nullptr;
};

// The checks run in the order of the Outcome values, so a control that is both hidden and disabled
// reports NotShown. Only the Done result carries a control, so callers test the pointer, not the
// outcome.
Target usable_control(Application& app, std::string_view name) {
  Form* form = app.active_form();
  if (form == nullptr) return {Outcome::NoForm};
  Control* control = form->find(name);
  if (control == nullptr) return {Outcome::NoControl};
  if (!control->shown()) return {Outcome::NotShown};
  if (!control->usable()) return {Outcome::Disabled};
  return {Outcome::Done, control};
}

bool has_list(const Control& c) { return c.kind() == ControlKind::ListBox || c.kind() == ControlKind::ComboBox; }
bool has_typed_text(const Control& c) { return c.kind() == ControlKind::ComboBox || c.kind() == ControlKind::TextBox; }

// Events go through the owning form, keyed by the control's name.
void raise(Control& c, Event event) { c.form().raise(c.name(), event); }

// Puts a backslash before each quote and backslash, then wraps the text in quotes: a"b becomes
// "a\"b".
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + '"';
}

// What a control shows after "NAME=", or nullopt when it has nothing to tell.
std::optional<std::string> shown_value(const Control& c) {
  switch (c.kind()) {
    case ControlKind::ListBox: {
      std::string lines;
      // Items are joined by commas, and the selected one is followed by '*'. A list_index of -1
      // marks nothing. An empty list gives an empty string, which still counts as a value. For
      // example, items A, B, C with index 1 give "A","B"*,"C".
      for (int i = 0; i < c.list_count(); ++i) {
        if (i > 0) lines += ',';
        lines += quoted(c.utf8(c.item(i)));
        if (i == c.list_index()) lines += '*';
      }
      return lines;
    }
    case ControlKind::ComboBox:
    case ControlKind::TextBox:
      return quoted(c.text_utf8());
    case ControlKind::CheckBox:
      return c.value() != 0 ? "on" : "off";
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string_view describe(Outcome outcome) {
  switch (outcome) {
    case Outcome::Done: return "done";
    case Outcome::NoForm: return "no form is shown";
    case Outcome::NoControl: return "the form shown has no such control";
    case Outcome::NotShown: return "the control is hidden";
    case Outcome::Disabled: return "the control is disabled";
    case Outcome::NotApplicable: return "the control does not take that";
    case Outcome::NoSuchLine: return "the list has no such line";
  }
  // Reached only for a value outside the enumerators, since every case returns.
  return "?";
}

Outcome click(Application& app, std::string_view name) {
  auto [outcome, c] = usable_control(app, name);
  if (c == nullptr) return outcome;
  // A check box flips before Click, so its handler already sees the new value.
  if (c->kind() == ControlKind::CheckBox) c->set_value(c->value() == 0 ? 1 : 0);
  raise(*c, Event::Click);
  return Outcome::Done;
}

Outcome check(Application& app, std::string_view name, bool on) {
  auto [outcome, c] = usable_control(app, name);
  if (c == nullptr) return outcome;
  if (c->kind() != ControlKind::CheckBox) return Outcome::NotApplicable;
  // When the box is already in the asked state, no event is raised.
  if ((c->value() != 0) == on) return Outcome::Done;
  c->set_value(on ? 1 : 0);
  raise(*c, Event::Click);
  return Outcome::Done;
}

Outcome type(Application& app, std::string_view name, std::string_view text) {
  auto [outcome, c] = usable_control(app, name);
  if (c == nullptr) return outcome;
  if (!has_typed_text(*c)) return Outcome::NotApplicable;
  // Focus moves to the control first. A combo box's list selection is cleared before the new text
  // is set and Change is raised.
  c->set_focus();
  if (c->kind() == ControlKind::ComboBox) c->set_list_index(-1);
  c->set_text(text);
  raise(*c, Event::Change);
  return Outcome::Done;
}

Outcome select(Application& app, std::string_view name, int line) {
  auto [outcome, c] = usable_control(app, name);
  if (c == nullptr) return outcome;
  if (!has_list(*c)) return Outcome::NotApplicable;
  if (line < 1 || line > c->list_count()) return Outcome::NoSuchLine;
  c->set_focus();
  c->set_list_index(line - 1);
  raise(*c, Event::Click);
  return Outcome::Done;
}

Outcome close(Application& app) {
  Form* form = app.active_form();
  if (form == nullptr) return Outcome::NoForm;
  // No control checks apply here; only a missing form stops the close.
  form->unload();
  return Outcome::Done;
}

std::string describe_shown(const Application& app) {
  const Form* form = app.active_form();
  if (form == nullptr) return "none";
  std::string line(form->name());
  for (const auto& c : form->controls()) {
    if (!c->shown()) continue;
    const auto value = shown_value(*c);
    const bool disabled = !c->usable();
    // A control appears only if it has a value or is disabled, so a visible enabled button adds
    // nothing. A disabled text box shows both: Text1="x"=disabled.
    if (!value && !disabled) continue;
    line += ' ';
    line += c->name();
    if (value) line += '=' + *value;
    if (disabled) line += "=disabled";
  }
  return line;
}

}  // namespace forms
