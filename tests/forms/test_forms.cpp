/*
 * Defines the two test form modules, each a design with a handler table. Every handler writes
 * "Form.Event" into one shared journal and drives the other form: the main form's Command3 opens
 * the ports form and hides itself, and the ports form's Unload shows the main form again. The
 * journal is a function-local static that every case and application share, so the fixtures clear
 * it. In a handler table an empty control name binds the form's own Load or Unload.
 */
#include "test_forms.h"

namespace forms::test {
namespace {

// Builds the entry from the form's name, so the same handler text serves either form.
void note(Form& me, const char* what) { journal().push_back(std::string(me.name()) + "." + what); }

void main_load(Form& me) {
  note(me, "Load");
  // Check1 has no designed text, so it gets this text on every load, written in the charset of its
  // font.
  me.control("Check1").set_text("\xA4\xA4\xA4\xE5");  // Big5
}
void main_unload(Form& me) { note(me, "Unload"); }
void go_click(Form& me) { note(me, "Command1.Click"); }
// Reads the value after the click has flipped it.
void check2_click(Form& me) { note(me, me.control("Check2").value() ? "Check2.Click(1)" : "Check2.Click(0)"); }
// Form1 is shown before the main form hides, and the tests expect Form1 to be the active form
// afterwards.
void change_click(Form& me) {
  note(me, "Command3.Click");
  me.app().form("Form1").show();
  me.hide();
}
// Ending from inside the handler stops every later step; the driver tests check that nothing
// follows in the journal.
void exit_click(Form& me) {
  note(me, "Command2.Click");
  me.app().end();
}

// Fills List2 on every load. Unloading empties the list, so each reload has exactly these two
// lines.
void ports_load(Form& me) {
  note(me, "Load");
  me.control("List2").add_item("INST1 (COM3)");
  me.control("List2").add_item("INST2 (COM5)");
}
// This is how closing Form1 brings the main form back as the active form.
void ports_unload(Form& me) {
  note(me, "Unload");
  me.app().form("Uninstall").show();
}
void update_buttons(Form& me) {
  const bool selected = me.control("List2").list_index() >= 0;
  me.control("Command1").set_enabled(selected && !me.control("Combo1").text().empty());
  me.control("Command2").set_enabled(selected);
}
void list_click(Form& me) {
  note(me, "List2.Click");
  update_buttons(me);
}
void combo_change(Form& me) {
  // The temporary string lives until note() returns, and note() copies it into the journal.
  note(me, ("Combo1.Change(" + me.control("Combo1").text() + ")").c_str());
  update_buttons(me);
}
void combo_click(Form& me) {
  note(me, ("Combo1.Click(" + me.control("Combo1").text() + ")").c_str());
  update_buttons(me);
}
// Unloading its own form runs ports_unload through the handler table.
void ports_exit(Form& me) { me.unload(); }

// Its charset decides how Check1's byte text is read back as UTF-8.
constexpr Font kChinese = {.name = "PMingLiU", .size = 11.25, .charset = kChineseBig5Charset};

// The array order is the order describe_shown lists controls. Check1 to Check3 sit in Frame1 by
// name, Check1 is disabled and Check3 invisible, which the refusal cases rely on.
constexpr ControlDesign kMainControls[] = {
    {.name = "Label2", .kind = ControlKind::Label, .text = "Title", .left = 120, .top = 120, .width = 3000, .height = 300},
    {.name = "Frame1", .kind = ControlKind::Frame, .text = "Choices", .left = 120, .top = 600, .width = 6000, .height = 1500},
    {.name = "Check1", .kind = ControlKind::CheckBox, .left = 120, .top = 240, .width = 2000, .height = 300, .container = "Frame1", .font = kChinese, .enabled = false},
    {.name = "Check2", .kind = ControlKind::CheckBox, .text = "Two", .left = 120, .top = 600, .width = 2000, .height = 300, .container = "Frame1"},
    {.name = "Check3", .kind = ControlKind::CheckBox, .text = "Three", .left = 120, .top = 960, .width = 2000, .height = 300, .container = "Frame1", .visible = false},
    {.name = "Command1", .kind = ControlKind::CommandButton, .text = "Go", .left = 120, .top = 2400, .width = 1200, .height = 400, .default_button = true},
    {.name = "Command3", .kind = ControlKind::CommandButton, .text = "Change", .left = 1500, .top = 2400, .width = 1200, .height = 400},
    {.name = "Command2", .kind = ControlKind::CommandButton, .text = "Exit", .left = 2900, .top = 2400, .width = 1200, .height = 400},
};
constexpr Handler kMainHandlers[] = {
    {"", Event::Load, main_load},          {"", Event::Unload, main_unload},
    {"Command1", Event::Click, go_click},  {"Check2", Event::Click, check2_click},
    {"Command3", Event::Click, change_click},
    {"Command2", Event::Click, exit_click},
};

// Command1 and Command2 start disabled until update_buttons enables them, and List1 is never
// shown.
constexpr ControlDesign kPortsControls[] = {
    {.name = "Frame1", .kind = ControlKind::Frame, .text = "Existing COM Port", .left = 120, .top = 120, .width = 3000, .height = 3000},
    {.name = "List2", .kind = ControlKind::ListBox, .left = 120, .top = 300, .width = 2700, .height = 2500, .container = "Frame1"},
    {.name = "List1", .kind = ControlKind::ListBox, .visible = false},
    {.name = "Label1", .kind = ControlKind::Label, .text = "Availabel COM Port  :", .left = 3300, .top = 240, .width = 2600, .height = 300},
    {.name = "Combo1", .kind = ControlKind::ComboBox, .text = "COM", .left = 3300, .top = 600, .width = 2600, .height = 400},
    {.name = "Command1", .kind = ControlKind::CommandButton, .text = "Change", .left = 3300, .top = 1200, .width = 1200, .height = 400, .enabled = false},
    {.name = "Command2", .kind = ControlKind::CommandButton, .text = "Remove", .left = 4600, .top = 1200, .width = 1200, .height = 400, .enabled = false},
    {.name = "Command4", .kind = ControlKind::CommandButton, .text = "Exit", .left = 4600, .top = 1800, .width = 1200, .height = 400},
};
constexpr Handler kPortsHandlers[] = {
    {"", Event::Load, ports_load},         {"", Event::Unload, ports_unload},
    {"List2", Event::Click, list_click},   {"Combo1", Event::Change, combo_change},
    {"Combo1", Event::Click, combo_click}, {"Command4", Event::Click, ports_exit},
};

}  // namespace

// A function-local static, so one journal is shared by every form and every case.
std::vector<std::string>& journal() {
  static std::vector<std::string> entries;
  return entries;
}

// The tests compare the caption, width and height given here.
const FormDesign kMainDesign = {.name = "Uninstall", .caption = "Uninstall Program", .width = 7560, .height = 5940,
                                .controls = kMainControls};
const FormDesign kPortsDesign = {.name = "Form1", .caption = "Change and Remove COM Port Utility", .width = 6180,
                                 .height = 3840, .controls = kPortsControls};
const FormModule kMain = {&kMainDesign, kMainHandlers};
const FormModule kPorts = {&kPortsDesign, kPortsHandlers};

}  // namespace forms::test
