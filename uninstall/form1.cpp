// The COM port window: its opening and closing, Change and Remove.
#include <string>

#include "platform/win32/reg_api.h"
#include "platform/win32/user_api.h"
#include "uninstall/form1_state.h"
#include "uninstall/registry_routines.h"
#include "uninstall/designs.h"
#include "uninstall/uninstall.h"

namespace uninstall::Form1 {

State g;

namespace {

void Form_Load(forms::Form& me) { BuildLists(me); }

// Closing: the uninstall window comes back, growing to its height.
void Form_Unload(forms::Form& me) {
  forms::Form& uninstall = me.app().form(kStartForm);
  for (int height = 0; height < 5940; height += 5) {
    uninstall.set_height(height);
    uninstall.set_width(7560);
    uninstall.set_visible(true);
  }
}

void RangeError(forms::Control& combo, const char* text) {
  MessageBoxA(nullptr, text, "Error", MB_ICONHAND | MB_OK);
  combo.select_all_text();
}

// Change: the selected device gets the number typed, written as plain decimal text in its own
// instance key.
void Command1_Click(forms::Form& me) {
  const Entry* selected = Selected(me);
  if (selected == nullptr) return;
  forms::Control& combo = me.control("Combo1");
  const int number = ComNumber(combo.text());
  if (number == 0) {
    RangeError(combo, "Please enter the number between 1 to 128.");
    return;
  }
  for (const Entry& e : g.entries) {
    if (e.number == number) {
      RangeError(combo, "COM port exists already.");
      return;
    }
  }
  const std::string question = "Are you sure to change from COM" + std::to_string(selected->number) + " to COM" +
                               std::to_string(number) + ".";
  if (MessageBoxA(nullptr, question.c_str(), "COM Port Change", MB_ICONQUESTION | MB_OKCANCEL) != IDOK) {
    combo.select_all_text();
    return;
  }
  HKEY instance = OpenMachineKey(std::string(selected->product->devices) + "\\" + selected->name);
  if (instance != nullptr) {
    SetValue(instance, "PortNumber", REG_SZ, std::to_string(number), 0);
    RegCloseKey(instance);
  }
  BuildLists(me);
  me.control("List2").set_list_index(0);
  UpdateButtons(me);
  combo.set_focus();
}

// Remove: the selected device's instance key and its COM function go, so that Windows installs
// the device afresh.
void Command2_Click(forms::Form& me) {
  const Entry* selected = Selected(me);
  if (selected == nullptr) return;
  const std::string question = "Are you sure to remove COM" + std::to_string(selected->number) + ".";
  if (MessageBoxA(nullptr, question.c_str(), "COM Port Remove", MB_ICONQUESTION | MB_OKCANCEL) != IDOK) return;
  const Entry removed = *selected;
  DeleteSubkey(removed.product->devices, removed.name);
  DeleteSubkey(removed.product->functions, removed.name);
  BuildLists(me);
  UpdateButtons(me);
}

// Exit.
void Command4_Click(forms::Form& me) { me.unload(); }

void Buttons(forms::Form& me) { UpdateButtons(me); }

constexpr forms::Handler kHandlers[] = {
    {"", forms::Event::Load, Form_Load},
    {"", forms::Event::Unload, Form_Unload},
    {"Command1", forms::Event::Click, Command1_Click},
    {"Command2", forms::Event::Click, Command2_Click},
    {"Command4", forms::Event::Click, Command4_Click},
    {"Combo1", forms::Event::Change, Buttons},
    {"Combo1", forms::Event::Click, Buttons},
    {"List2", forms::Event::Click, Buttons},
};

}  // namespace
}  // namespace uninstall::Form1

namespace uninstall {

const forms::FormModule Form1_Module = {&Form1_Design, Form1::kHandlers};

}  // namespace uninstall
