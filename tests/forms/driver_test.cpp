/*
 * Tests the driver calls, which act on an Application the way a person would and each return an
 * Outcome: click, check, type, select and close, plus describe_shown, which writes what is on
 * screen as text. The fixture builds the application from the two test form modules and starts the
 * main form. Each case then acts through the driver and compares the shared journal of handler
 * entries. It also checks the form and control state that the handlers leave behind.
 */
#include <gtest/gtest.h>

#include "platform/forms/driver.h"
#include "test_forms.h"

namespace forms {
namespace {

using Journal = std::vector<std::string>;
using test::journal;

// The member app is built before the constructor body runs, so start() has a ready application.
// Clearing the journal first makes "Uninstall.Load" the first entry in every case.
struct Driver : ::testing::Test {
  Driver() {
    journal().clear();
    app.start("Uninstall");
  }
  Application app{test::kMain, test::kPorts};
};

TEST_F(Driver, ShowListsWhatAPersonSeesInTheFormsOrder) {
  // Only Check1 and Check2 are listed. Check3 is designed invisible, and the label, frame and
  // enabled buttons add nothing to the text. A disabled control gets "=disabled" after its value.
  EXPECT_EQ(describe_shown(app), "Uninstall Check1=off=disabled Check2=off");
  ASSERT_EQ(click(app, "Command3"), Outcome::Done);
  // Command3's handler shows Form1 and hides the main form, so only Form1 is described. List lines
  // are quoted and joined by commas, and the hidden List1 is left out. Both buttons are disabled
  // as designed.
  EXPECT_EQ(describe_shown(app),
            "Form1 List2=\"INST1 (COM3)\",\"INST2 (COM5)\" Combo1=\"COM\" Command1=disabled Command2=disabled");
  ASSERT_EQ(select(app, "List2", 1), Outcome::Done);
  EXPECT_EQ(describe_shown(app), "Form1 List2=\"INST1 (COM3)\"*,\"INST2 (COM5)\" Combo1=\"COM\"");
  // Setting text and clearing the list directly on the controls raise no handlers, so the buttons
  // stay enabled. Quotes and backslashes in the text are escaped with a backslash in the
  // description.
  app.form("Form1").control("Combo1").set_text("say \"x\\y\"");
  app.form("Form1").control("List2").clear();
  EXPECT_EQ(describe_shown(app), "Form1 List2= Combo1=\"say \\\"x\\\\y\\\"\"");
  app.end();
  EXPECT_EQ(describe_shown(app), "none");
}

// Clicking a check box flips its value before Click runs, so the handler records the new state. A
// check() that asks for the current state raises nothing.
TEST_F(Driver, ClicksRaiseTheirEventsAtOnceAndACheckBoxFlipsFirst) {
  EXPECT_EQ(click(app, "Command1"), Outcome::Done);
  EXPECT_EQ(click(app, "Check2"), Outcome::Done);
  EXPECT_EQ(check(app, "Check2", true), Outcome::Done);  // already on: no Click
  EXPECT_EQ(check(app, "Check2", false), Outcome::Done);
  EXPECT_EQ(journal(), (Journal{"Uninstall.Load", "Uninstall.Command1.Click", "Uninstall.Check2.Click(1)",
                                "Uninstall.Check2.Click(0)"}));
}

// Each refused action must leave the journal untouched. List2 is looked up only on the active
// form, and Form1 is not loaded, so it counts as no control at all.
TEST_F(Driver, WhatAPersonCannotDoIsRefusedAndRaisesNothing) {
  struct Case {
    Outcome (*act)(Application&);
    Outcome expected;
  };
  const Case cases[] = {
      {[](Application& a) { return click(a, "Check1"); }, Outcome::Disabled},
      {[](Application& a) { return check(a, "Check3", true); }, Outcome::NotShown},
      {[](Application& a) { return click(a, "Nothing"); }, Outcome::NoControl},
      {[](Application& a) { return check(a, "Command1", true); }, Outcome::NotApplicable},
      {[](Application& a) { return type(a, "Command1", "5"); }, Outcome::NotApplicable},
      {[](Application& a) { return select(a, "Check2", 1); }, Outcome::NotApplicable},
      {[](Application& a) { return click(a, "List2"); }, Outcome::NoControl},  // on the other form
  };
  // describe() names the expected outcome in a failure message.
  for (const Case& c : cases) EXPECT_EQ(c.act(app), c.expected) << describe(c.expected);
  // Check2 is still enabled itself, but a disabled frame makes the driver refuse it as Disabled.
  app.form("Uninstall").control("Frame1").set_enabled(false);
  EXPECT_EQ(click(app, "Check2"), Outcome::Disabled);
  EXPECT_EQ(journal(), Journal{"Uninstall.Load"});
  EXPECT_EQ(app.form("Uninstall").control("Check2").value(), 0);
}

// Combo1 gets two list lines so that selecting in it can be traced next to typing into it.
TEST_F(Driver, TypingReplacesTheTextAndSelectingALineChoosesIt) {
  ASSERT_EQ(click(app, "Command3"), Outcome::Done);
  Control& combo = app.form("Form1").control("Combo1");
  combo.add_item("1");
  combo.add_item("2");
  // With two lines, 0 and 3 are both outside the 1-based range and change nothing.
  EXPECT_EQ(select(app, "List2", 3), Outcome::NoSuchLine);
  EXPECT_EQ(select(app, "List2", 0), Outcome::NoSuchLine);
  EXPECT_EQ(select(app, "List2", 2), Outcome::Done);
  EXPECT_EQ(select(app, "Combo1", 2), Outcome::Done);
  EXPECT_EQ(combo.list_index(), 1);
  // Typing replaces the whole text, drops the list selection to -1 and gives the combo focus. It
  // raises one Change(). With the text empty, update_buttons disables Command1 but leaves Command2
  // enabled.
  EXPECT_EQ(type(app, "Combo1", ""), Outcome::Done);
  EXPECT_EQ(combo.list_index(), -1);
  EXPECT_TRUE(combo.has_focus());
  EXPECT_EQ(describe_shown(app), "Form1 List2=\"INST1 (COM3)\",\"INST2 (COM5)\"* Combo1=\"\" Command1=disabled");
  // Typing "12" raises a single Change with the whole new text, and Command1 is enabled again.
  EXPECT_EQ(type(app, "Combo1", "12"), Outcome::Done);
  EXPECT_EQ(journal(), (Journal{"Uninstall.Load", "Uninstall.Command3.Click", "Form1.Load", "Form1.List2.Click",
                                "Form1.Combo1.Click(2)", "Form1.Combo1.Change()", "Form1.Combo1.Change(12)"}));
  EXPECT_TRUE(app.form("Form1").control("Command1").enabled());
}

// close() acts on the active form. Unloading Form1 runs its Unload handler, which shows the main
// form again. Unloading the last loaded form ends the program, after which every action answers
// NoForm.
TEST_F(Driver, ClosingUnloadsTheFormShownAndTheLastOneEndsTheProgram) {
  ASSERT_EQ(click(app, "Command3"), Outcome::Done);
  EXPECT_EQ(app.active_form(), &app.form("Form1"));
  EXPECT_FALSE(app.form("Uninstall").visible());
  EXPECT_EQ(close(app), Outcome::Done);
  EXPECT_EQ(app.active_form(), &app.form("Uninstall"));
  EXPECT_EQ(close(app), Outcome::Done);
  EXPECT_TRUE(app.ended());
  EXPECT_EQ(close(app), Outcome::NoForm);
  EXPECT_EQ(click(app, "Command1"), Outcome::NoForm);
  EXPECT_EQ(journal(), (Journal{"Uninstall.Load", "Uninstall.Command3.Click", "Form1.Load", "Form1.Unload",
                                "Uninstall.Unload"}));
}

// Command2's handler calls end(). That runs no Unload handlers, so the journal stops at the click.
TEST_F(Driver, EndFromAHandlerStopsEverythingAfterIt) {
  EXPECT_EQ(click(app, "Command2"), Outcome::Done);
  EXPECT_TRUE(app.ended());
  EXPECT_EQ(journal(), (Journal{"Uninstall.Load", "Uninstall.Command2.Click"}));
}

}  // namespace
}  // namespace forms
