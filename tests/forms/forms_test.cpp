/*
 * Tests the forms model directly, without the driver: forms loading from their designs, and
 * visibility and usability that depend on the frame and the form. It also covers unload resetting
 * a form to its design, the two ways the program ends, and list selection following its line. The
 * last cases check bitmap loading, View notices and the refusal of bad designs. Recorder is a View
 * that writes each notice it gets as a string so the cases can compare them.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/forms/forms.h"
#include "test_forms.h"

namespace forms {
namespace {

using Journal = std::vector<std::string>;
using test::journal;

// Each case starts with an empty journal, also when the cases share one process.
struct Forms : ::testing::Test {
  Forms() { journal().clear(); }
};

// A change to a control is written as "Form.Control". A change to the form itself comes with a
// null control and is written as the form name alone.
struct Recorder : View {
  void changed(Form& form, const Control* control) override {
    seen.push_back(std::string(form.name()) + (control ? "." + std::string(control->name()) : ""));
  }
  void ended() override { seen.push_back("ended"); }
  std::vector<std::string> seen;
};

// Nothing loads until start(). Then only the named form loads, runs its Load handler and becomes
// active. Its properties come from the design, except Check1's text, which main_load sets from
// bytes in the font's charset.
TEST_F(Forms, StartLoadsAndShowsTheFormWithItsControlsAsDesigned) {
  Application app({test::kMain, test::kPorts});
  Form& main = app.form("Uninstall");
  EXPECT_FALSE(main.loaded());
  EXPECT_EQ(app.active_form(), nullptr);

  app.start("Uninstall");
  EXPECT_EQ(journal(), Journal{"Uninstall.Load"});
  EXPECT_TRUE(main.visible());
  EXPECT_EQ(app.active_form(), &main);
  EXPECT_EQ(main.caption(), "Uninstall Program");
  EXPECT_EQ(main.width(), 7560);
  EXPECT_EQ(main.control("Check2").text(), "Two");
  EXPECT_EQ(main.control("Check1").text_utf8(), "\u4E2D\u6587");  // Big5 font, Big5 text
  // container() gives the same pointer as find() for the frame named in the design.
  EXPECT_EQ(main.control("Check1").container(), main.find("Frame1"));
  EXPECT_FALSE(app.form("Form1").loaded());
  // Unknown control or form names throw UnknownName rather than giving a null result.
  EXPECT_THROW(main.control("Check9"), UnknownName);
  EXPECT_THROW(app.form("Form9"), UnknownName);
}

// shown() needs the control, its frame and its form to be visible. usable() also needs the frame
// enabled. Hiding the active form leaves no form active.
TEST_F(Forms, AControlIsShownAndUsableOnlyWithItsFrameAndForm) {
  Application app({test::kMain, test::kPorts});
  app.start("Uninstall");
  Form& main = app.form("Uninstall");
  Control& check2 = main.control("Check2");
  EXPECT_TRUE(check2.usable());
  main.control("Frame1").set_enabled(false);
  EXPECT_TRUE(check2.shown());
  EXPECT_FALSE(check2.usable());
  main.control("Frame1").set_enabled(true);
  main.control("Frame1").set_visible(false);
  EXPECT_FALSE(check2.shown());
  main.control("Frame1").set_visible(true);
  main.hide();
  EXPECT_FALSE(check2.shown());
  EXPECT_EQ(app.active_form(), nullptr);
}

// show() on an unloaded form loads it first, so Load fills List2 with its two lines.
TEST_F(Forms, UnloadRunsItsHandlerAndLoadingAgainStartsFromTheDesign) {
  Application app({test::kMain, test::kPorts});
  app.start("Uninstall");
  Form& ports = app.form("Form1");
  ports.show();
  EXPECT_EQ(ports.control("List2").list_count(), 2);
  ports.control("Combo1").set_text("7");
  ports.set_height(100);
  ports.control("Command1").set_enabled(true);
  Control* list = &ports.control("List2");

  ports.unload();  // its handler shows the main form again
  EXPECT_FALSE(ports.loaded());
  EXPECT_EQ(app.active_form(), &app.form("Uninstall"));
  // The control object survives the unload, but its list lines are gone.
  EXPECT_EQ(list->list_count(), 0);

  ports.show();
  EXPECT_EQ(journal(), (Journal{"Uninstall.Load", "Form1.Load", "Form1.Unload", "Form1.Load"}));
  // After reloading, the height, combo text and button state are the design values again, not the
  // ones set before the unload.
  EXPECT_EQ(&ports.control("List2"), list);  // references outlive an unload
  EXPECT_EQ(ports.control("List2").list_count(), 2);
  EXPECT_EQ(ports.control("Combo1").text(), "COM");
  EXPECT_EQ(ports.height(), 3840);
  EXPECT_FALSE(ports.control("Command1").enabled());
  EXPECT_EQ(app.active_form(), &ports);
}

// Unloading a form while another is still loaded does not end the program. Unloading the last one
// does.
TEST_F(Forms, TheProgramEndsWithItsLastFormOrAtEndWithoutUnloadHandlers) {
  {
    Application app({test::kMain, test::kPorts});
    app.start("Uninstall");
    app.form("Form1").show();
    app.form("Form1").unload();
    EXPECT_FALSE(app.ended());
    app.form("Uninstall").unload();
    EXPECT_TRUE(app.ended());
    EXPECT_EQ(journal(), (Journal{"Uninstall.Load", "Form1.Load", "Form1.Unload", "Uninstall.Unload"}));
  }
  // The fixture clears the journal only once per case, so the second application starts from a
  // cleared journal by hand.
  journal().clear();
  Application app({test::kMain, test::kPorts});
  Recorder view;
  app.set_view(&view);
  app.start("Uninstall");
  // end() unloads every form without running Unload handlers, leaves no active form and tells the
  // view "ended".
  app.end();
  EXPECT_TRUE(app.ended());
  EXPECT_FALSE(app.form("Uninstall").loaded());
  EXPECT_EQ(app.active_form(), nullptr);
  EXPECT_EQ(journal(), Journal{"Uninstall.Load"});
  EXPECT_EQ(view.seen.back(), "ended");
  app.form("Form1").show();  // nothing runs after the end
  EXPECT_FALSE(app.form("Form1").loaded());
  EXPECT_EQ(journal(), Journal{"Uninstall.Load"});
}

TEST_F(Forms, ListsKeepTheirSelectionOnTheLineItNames) {
  Application app({test::kMain, test::kPorts});
  // Showing Form1 without start() still loads it, so List2 holds its two lines plus the one added
  // next.
  app.form("Form1").show();
  Control& list = app.form("Form1").control("List2");
  list.add_item("INST3 (COM9)");
  // Selecting index 2 copies that line into text().
  list.set_list_index(2);
  EXPECT_EQ(list.text(), "INST3 (COM9)");
  // Removing a line above the selection moves the index down, from 2 to 1, so it still names the
  // same line. Removing the selected line leaves no selection.
  list.remove_item(0);
  EXPECT_EQ(list.list_index(), 1);
  list.remove_item(1);
  EXPECT_EQ(list.list_index(), -1);
  // An index past the end leaves list_index at -1, and item() past the end gives an empty string.
  list.set_list_index(5);
  EXPECT_EQ(list.list_index(), -1);
  EXPECT_EQ(list.item(7), "");
  list.clear();
  EXPECT_EQ(list.list_count(), 0);

  Control& combo = app.form("Form1").control("Combo1");
  combo.add_item("1");
  combo.add_item("2");
  combo.set_list_index(1);
  EXPECT_EQ(combo.text(), "2");
  // Selecting all text spans from 0 over the whole text, here the one character "2".
  combo.select_all_text();
  EXPECT_EQ(combo.sel_start(), 0);
  EXPECT_EQ(combo.sel_length(), 1);
}

// A buffer that loads makes picture() equal to the expected Picture value. The same buffer cut
// short makes load_picture return false and leaves picture() empty, dropping the picture loaded
// before.
TEST_F(Forms, ADamagedBitmapLeavesThePictureEmpty) {
  Application app({test::kMain, test::kPorts});
  app.start("Uninstall");
  Control& label = app.form("Uninstall").control("Label2");
  const std::uint8_t good[] = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
                               1, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                               10, 20, 30, 0};
  EXPECT_TRUE(label.load_picture(good));
  EXPECT_EQ(label.picture(), (Picture{1, 1, {30, 20, 10}}));
  EXPECT_FALSE(label.load_picture(std::span(good).first(40)));
  EXPECT_FALSE(label.picture());
}

// The notices from start() are cleared so only the two direct changes are compared, in the order
// they were made.
TEST_F(Forms, AViewHearsOfEveryChange) {
  Application app({test::kMain, test::kPorts});
  Recorder view;
  app.set_view(&view);
  app.start("Uninstall");
  view.seen.clear();
  app.form("Uninstall").control("Label2").set_text("x");
  app.form("Uninstall").set_height(10);
  EXPECT_EQ(view.seen, (std::vector<std::string>{"Uninstall.Label2", "Uninstall"}));
}

// Each design is checked when the Application is built. Duplicate control names, a container no
// control provides, the same form design twice and the empty brace entry all throw
// std::invalid_argument.
TEST_F(Forms, DesignsWithDuplicateNamesOrMissingFramesAreRefused) {
  constexpr ControlDesign twice[] = {{.name = "A"}, {.name = "A"}};
  constexpr ControlDesign orphan[] = {{.name = "A", .container = "Frame9"}};
  const FormDesign a = {.name = "A", .controls = twice};
  const FormDesign b = {.name = "B", .controls = orphan};
  const FormDesign c = {.name = "C"};
  EXPECT_THROW(Application({{&a}}), std::invalid_argument);
  EXPECT_THROW(Application({{&b}}), std::invalid_argument);
  EXPECT_THROW(Application({{&c}, {&c}}), std::invalid_argument);
  EXPECT_THROW(Application({{}}), std::invalid_argument);
}

}  // namespace
}  // namespace forms
