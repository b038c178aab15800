// The window front end on a private X server, with the program's two form designs and small
// handlers of the test's own: what a person clicks and types reaches the forms, the program's
// message box is a real dialog, and the windows look as they should.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/forms/fltk/message_box.h"
#include "platform/forms/fltk/window_front_end.h"
#include "platform/forms/forms.h"
#include "tests/windows/x_server.h"
#include "uninstall/designs.h"

namespace {

using namespace std::chrono_literals;
using windows_harness::kComPortWindowHeight;
using windows_harness::kUninstallWindowHeight;
using forms::Event;
using forms::Form;

// File-level, so the plain handler functions, which cannot capture, can report back to the test.
std::vector<std::string> journal;
int dialog_answer = 0;

// A 24-bit bitmap of blue and yellow stripes.
std::vector<std::uint8_t> striped_bitmap(int w, int h) {
  // BMP rows are padded to 4 bytes: with w = 110, 330 bytes of pixels become (333 / 4) * 4 = 332.
  const int stride = (w * 3 + 3) / 4 * 4;
  // 54 bytes of headers: the 14-byte file header and the 40-byte info header, then the pixel rows.
  std::vector<std::uint8_t> b(54 + static_cast<std::size_t>(stride * h));
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  // Pixel data offset, info header size, width, height, then 1 plane and 24 bits per pixel.
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(w));
  put32(22, static_cast<std::uint32_t>(h));
  b[26] = 1;
  b[28] = 24;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &b[54 + static_cast<std::size_t>(y * stride + x * 3)];
      // Stripes are 10 pixels wide and alternate starting with blue at x = 0.
      const bool stripe = (x / 10) % 2 == 0;
      p[0] = stripe ? 200 : 0;  // blue
      p[1] = stripe ? 0 : 220;  // green
      p[2] = stripe ? 0 : 220;  // red
    }
  return b;
}

void uninstall_load(Form& me) {
  me.control("Label2").set_text("Package Uninstall");
  me.control("Label3").set_text("Removes the drivers of the models checked below.");
  me.control("Label4").set_text("Close every program that uses a COM port first.");
  me.control("Check1").set_text("USB Serial 0200");
  me.control("Check1").set_enabled(true);
  me.control("Check2").set_text("\xA6\xEA\xA6\x43\xB0\xF0 0210");  // "serial port" in Big5
  me.control("Check2").set_enabled(true);
  me.control("Check5").set_text("USB Printer 0300");
  me.control("Picture1").load_picture(striped_bitmap(110, 70));
}
void change_com_click(Form& me) {
  // Form1 is shown before this form hides.
  me.app().form("Form1").show();
  me.hide();
}
void exit_click(Form& me) { me.app().end(); }

// Remove needs a selected port, and Change also needs a target in the combo box. The function runs
// on both a list click and a combo change, so either event updates the buttons.
void update_buttons(Form& me) {
  const bool selected = me.control("List2").list_index() >= 0;
  me.control("Command2").set_enabled(selected);
  me.control("Command1").set_enabled(selected && !me.control("Combo1").text().empty());
}
void ports_load(Form& me) {
  me.control("List2").add_item("INST1 (COM3)");
  me.control("List2").add_item("INST2 (COM5)");
  // Offers COM1 to COM128 except 3 and 5, which the list's two instances already use: 126 entries.
  for (int n = 1; n <= 128; ++n)
    if (n != 3 && n != 5) me.control("Combo1").add_item(std::to_string(n));
}
// Unloading the ports form brings the main form back; this is how the ports form's Exit returns to
// it.
void ports_unload(Form& me) { me.app().form("Uninstall").show(); }
void change_click(Form& me) {
  const std::string text = "Are you sure to change from COM3 to COM" + me.control("Combo1").text() + ".";
  // The dialog blocks until answered; the journal entry is written afterwards, whatever the
  // answer.
  dialog_answer = forms::window::message_box("COM Port Change", text, 0x21);
  journal.push_back("change to " + me.control("Combo1").text());
}
void ports_exit(Form& me) { me.unload(); }

// An empty control name binds the handler to the form itself.
constexpr forms::Handler kUninstallHandlers[] = {
    {"", Event::Load, uninstall_load},
    {"Command3", Event::Click, change_com_click},
    {"Command2", Event::Click, exit_click},
};
constexpr forms::Handler kForm1Handlers[] = {
    {"", Event::Load, ports_load},          {"", Event::Unload, ports_unload},
    {"List2", Event::Click, update_buttons}, {"Combo1", Event::Change, update_buttons},
    {"Command1", Event::Click, change_click}, {"Command4", Event::Click, ports_exit},
};

TEST(WindowFrontEnd, APersonSelectsTypesClicksAndAnswersTheDialog) {
  // Screenshots are left in this per-process folder so a failing comparison can be inspected.
  const auto dir = std::filesystem::temp_directory_path() / ("front_end_test." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  windows_harness::XServer x(dir);
  ::setenv("DISPLAY", x.display().c_str(), 1);

  forms::Application app({{&uninstall::Uninstall_Design, kUninstallHandlers}, {&uninstall::Form1_Design, kForm1Handlers}});
  // Each piece handed over runs at once on the calling thread.
  forms::window::WindowFrontEnd front_end(app, [](std::function<void()> piece) { piece(); });
  app.start("Uninstall");

  std::string reached = "start";
  std::optional<long> main_differs, ports_differ;
  // The person drives the X server from its own thread while `run` serves the windows on this one.
  // Each step that times out returns early, leaving `reached` at the last milestone for the
  // failure message.
  std::thread person([&] {
    const auto main = x.find_window("Uninstall Program", 5s);
    if (!main) return;
    main_differs = x.screenshot_like(dir / "uninstall.png", windows_harness::reference_image("uninstall.png"), 3s);
    x.click(*main, 150, 340);  // "  Change   COM Port"
    const auto ports = x.find_window("Change and Remove COM Port Utility", 5s);
    if (!ports) return;
    // Clicks made before the window reaches its full height would land on the wrong controls.
    if (!x.wait_for_height(*ports, kComPortWindowHeight, 5s)) return;  // the window grows open
    x.click(*ports, 60, 60);            // the list's second line
    x.click(*ports, 300, 55);           // into the combo box's text
    // Selecting all first makes the typed "7" replace the combo text rather than append to it; the
    // change then enables Change.
    x.key("ctrl+a");
    x.type("7");
    ports_differ = x.screenshot_like(dir / "form1.png", windows_harness::reference_image("form1.png"), 3s);
    x.click(*ports, 268, 99);  // Change
    const auto dialog = x.find_window("COM Port Change", 5s);
    if (!dialog) return;
    reached = "dialog";
    x.screenshot(dir / "dialog.png");
    x.key_in(*dialog, "Return");  // OK, the first button
    if (!x.window_gone("COM Port Change", 5s)) return;
    reached = "answered";
    // Exit unloads the ports form, whose unload handler shows the main form again.
    x.click(*ports, 357, 209);  // Exit
    // A window shown again is a new X window.
    const auto main_again = x.find_window("Uninstall Program", 5s);
    if (!main_again || !x.wait_for_height(*main_again, kUninstallWindowHeight, 5s)) return;
    reached = "back";
    // The main form's Exit ends the application, which lets `run` return.
    x.click(*main_again, 440, 340);  // Exit
    reached = "end";
  });
  // Serves the windows for at most 30 s and reports whether the application ended in that time.
  const bool ended = front_end.run(30s);
  person.join();

  EXPECT_TRUE(ended) << "the person got to " << reached;
  EXPECT_EQ(reached, "end");
  EXPECT_EQ(journal, std::vector<std::string>{"change to 7"});
  // 1 is the value the test expects from Return on the dialog's first button.
  EXPECT_EQ(dialog_answer, 1);
  // An empty optional means the screenshot could not be compared at all, which fails harder than a
  // difference above the tolerance.
  for (const auto& [shot, differing] : {std::pair{"uninstall.png", main_differs}, std::pair{"form1.png", ports_differ}}) {
    ASSERT_TRUE(differing) << "cannot compare " << shot << " with its reference; see " << dir;
    EXPECT_LE(*differing, windows_harness::kScreenTolerance) << shot << " differs from its reference in " << *differing
                                                             << " pixels; see " << dir;
  }
}

}  // namespace
