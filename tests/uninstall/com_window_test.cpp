// The COM port window: its lists, Change and Remove.
#include <string>

#include "platform/win32/program.h"
#include "platform/win32/reg_api.h"
#include "tests/uninstall/uninstall_fixture.h"
#include "uninstall/form1_state.h"

namespace {

using uninstall_test::UninstallTest;

// Instance names are appended straight to these prefixes, so k0200 + "INST1" is that device's key
// under Enum\USB.
constexpr const char* k0200 = "Enum\\USB\\VID_0C9E&PID_0200\\";
constexpr const char* k0210 = "Enum\\USB\\VID_0C9E&PID_0210\\";

class ComWindow : public UninstallTest {
 protected:
  // Command3 on the uninstall window opens Form1, which must then be the active form before the
  // test drives it.
  void open_window() {
    start();
    ASSERT_EQ(click("Command3"), forms::Outcome::Done);
    ASSERT_EQ(run_->app().active_form()->name(), "Form1");
  }
  std::string list() { return forms::describe_shown(run_->app()); }
};

// BIG holds 129, outside 1 to 128, so it is left out of the list. Numbers 1 and 3 are taken, which
// leaves 126 free numbers in the combo: 2, 4, 5 and so on up to 128. The list is ordered by port
// number, not by plug order.
TEST_F(ComWindow, ListsDevicesByNumberAndOffersTheFreeNumbers) {
  install();
  plug(0x0200, "INST1", "3");
  plug(0x0210, "INST2", "1");
  set(std::string(k0200) + "BIG", "PortNumber", "129");
  open_window();
  EXPECT_EQ(list(), "Form1 List2=\"INST2 (COM1)\",\"INST1 (COM3)\" Combo1=\"COM\" Command1=disabled Command2=disabled");
  const forms::Control& combo = control("Form1", "Combo1");
  EXPECT_EQ(combo.list_count(), 126);
  EXPECT_EQ(combo.item(0), "2");
  EXPECT_EQ(combo.item(1), "4");
  EXPECT_EQ(combo.item(125), "128");
  EXPECT_EQ(run_->app().form("Form1").height(), 3835);
  EXPECT_FALSE(run_->app().form("Uninstall").visible());

  ASSERT_EQ(click("Command4"), forms::Outcome::Done);  // Exit: the uninstall window comes back
  EXPECT_EQ(run_->app().active_form()->name(), "Uninstall");
  EXPECT_FALSE(run_->app().form("Form1").loaded());
}

TEST_F(ComWindow, ChangeAcceptsOnlyAFreeNumberFrom1To128) {
  install();
  plug(0x0200, "INST1", "3");
  plug(0x0200, "INST2", "7");
  open_window();
  select("List2", 1);
  EXPECT_EQ(list(), "Form1 List2=\"INST1 (COM3)\"*,\"INST2 (COM7)\" Combo1=\"COM\"");
  // Each of these texts is rejected with the same box, and afterwards the whole text is selected,
  // so sel_length equals its length. "COM" is the combo's starting text and is not typed.
  const std::vector<std::string> out_of_range = {"COM", "0", "200", " 05", "5.4", "0128", "+5", "-1", "5 "};
  for (const std::string& text : out_of_range) {
    if (text != "COM") type("Combo1", text);
    // One OK is queued for each rejection box, because the fixture fails a test that leaves
    // answers unused.
    answer({IDOK});
    ASSERT_EQ(click("Command1"), forms::Outcome::Done) << text;
    EXPECT_EQ(boxes_.back().text, "Please enter the number between 1 to 128.") << text;
    EXPECT_EQ(boxes_.back().style, MB_ICONHAND);
    EXPECT_EQ(control("Form1", "Combo1").sel_length(), static_cast<int>(text.size()));
  }
  // 7 already belongs to INST2, so the change is refused and INST1 keeps 3.
  type("Combo1", "7");
  answer({IDOK});
  click("Command1");
  EXPECT_EQ(boxes_.back().text, "COM port exists already.");
  EXPECT_EQ(value(std::string(k0200) + "INST1", "PortNumber"), "3");
}

TEST_F(ComWindow, ChangeWritesThePlainNumberInTheSelectedDevicesOwnKey) {
  install();
  // The same instance name under both products, and a name that begins like it.
  plug(0x0200, "INST1", "3");
  // Both devices are named INST1, so the change must write under the selected device's own product
  // key. INST10 checks that a key merely beginning with that name is not touched.
  plug(0x0210, "INST1", "4");
  set(std::string(k0210) + "INST10", "PortNumber", "6");
  open_window();
  select("List2", 2);  // INST1 (COM4): the 0210 device
  // A leading zero is accepted here and stored as the plain "5", unlike " 05" and "0128" above.
  type("Combo1", "05");
  answer({IDOK});
  click("Command1");
  EXPECT_EQ(boxes_.back().text, "Are you sure to change from COM4 to COM5.");
  EXPECT_EQ(boxes_.back().title, "COM Port Change");
  EXPECT_EQ(boxes_.back().style, MB_ICONQUESTION | MB_OKCANCEL);
  EXPECT_EQ(value(std::string(k0210) + "INST1", "PortNumber"), "5");
  EXPECT_EQ(value(std::string(k0200) + "INST1", "PortNumber"), "3");
  EXPECT_EQ(value(std::string(k0210) + "INST10", "PortNumber"), "6");
  EXPECT_EQ(list(), "Form1 List2=\"INST1 (COM3)\"*,\"INST1 (COM5)\",\"INST10 (COM6)\" Combo1=\"COM\"");

  // Cancel keeps the number.
  select("List2", 1);
  type("Combo1", "9");
  // Cancel on the confirmation leaves the registry as it was.
  answer({IDCANCEL});
  click("Command1");
  EXPECT_EQ(value(std::string(k0200) + "INST1", "PortNumber"), "3");
}

TEST_F(ComWindow, RemoveTakesOnlyTheSelectedDevicesKeysAndLeavesNothingSelected) {
  install();
  plug(0x0200, "INST1", "3");
  plug(0x0210, "INST1", "4");
  set(std::string(k0200) + "INST10", "PortNumber", "6");
  set("Enum\\KRLPORT\\USB&VID_0C9E&PID_0200\\INST10", "Class", "Ports");
  open_window();
  select("List2", 1);
  answer({IDOK});
  ASSERT_EQ(click("Command2"), forms::Outcome::Done);
  EXPECT_EQ(boxes_.back().text, "Are you sure to remove COM3.");
  EXPECT_EQ(boxes_.back().title, "COM Port Remove");
  // Both of INST1's keys under the 0200 product are removed, while INST10 and the 0210 device of
  // the same name stay.
  EXPECT_FALSE(key(std::string(k0200) + "INST1"));
  EXPECT_FALSE(key("Enum\\KRLPORT\\USB&VID_0C9E&PID_0200\\INST1"));
  EXPECT_TRUE(key(std::string(k0200) + "INST10"));
  EXPECT_TRUE(key("Enum\\KRLPORT\\USB&VID_0C9E&PID_0200\\INST10"));
  EXPECT_TRUE(key(std::string(k0210) + "INST1"));
  EXPECT_TRUE(key("Enum\\KRLPORT\\USB&VID_0C9E&PID_0210\\INST1"));
  EXPECT_EQ(list(), "Form1 List2=\"INST1 (COM4)\",\"INST10 (COM6)\" Combo1=\"COM\" Command1=disabled Command2=disabled");

  // A click that reaches the buttons with nothing selected does nothing.
  act([](forms::Application& app) {
    // Raising Click directly gets past the disabled buttons, so the handlers themselves must check
    // for a selection. No new box appears.
    app.form("Form1").raise("Command1", forms::Event::Click);
    app.form("Form1").raise("Command2", forms::Event::Click);
    return forms::Outcome::Done;
  });
  EXPECT_EQ(boxes_.size(), 1u);
}

TEST_F(ComWindow, OnlyValidNumbersAreListedAndEveryDeviceIsListed) {
  install();
  plug(0x0200, "INST1", "3");
  // None of these is a whole number from 1 to 128, so none of them is listed.
  for (const char* bad : {"COM5", "5x", "", "0", "-3", "1234"}) set(std::string(k0200) + "BAD" + bad, "PortNumber", bad);
  // 130 devices are numbered 1 + i % 128, giving 1 to 128 and then 1 and 2 again. Every number is
  // used, so the combo is empty, yet the list shows all 130 plus INST1, 131 entries with
  // duplicates included.
  for (int i = 0; i < 130; ++i) set(std::string(k0210) + "MANY" + std::to_string(i), "PortNumber", std::to_string(1 + i % 128));
  open_window();
  EXPECT_EQ(control("Form1", "List2").list_count(), 131);
  EXPECT_EQ(control("Form1", "Combo1").list_count(), 0);
  EXPECT_EQ(list().find("BAD"), std::string::npos);
}

// ValueOutput is called directly with a REG_EXPAND_SZ value whose 400-character expansion exceeds
// the first buffer. It runs on the machine with the program attached, so its API calls go to this
// machine's kernel and desktop.
TEST_F(ComWindow, ExpandedValuesLongerThanTheFirstBufferAreReadWhole) {
  const std::string long_text(400, 'x');
  machine_.desktop().environment["LONG"] = long_text;
  std::string value_text = "%LONG%";
  std::vector<BYTE> data(value_text.begin(), value_text.end());
  data.push_back(0);
  std::string expanded;
  win32::Program program("T.EXE", win32::SystemServices{.kernel = &machine_.kernel(), .serial_stack = nullptr, .desktop = &machine_.desktop()});
  ASSERT_TRUE(machine_.run("value", [&] {
    win32::Program::Attach attached(program);
    expanded = uninstall::Form1::ValueOutput(data, REG_EXPAND_SZ);
  }));
  EXPECT_EQ(expanded, long_text);
}

}  // namespace
