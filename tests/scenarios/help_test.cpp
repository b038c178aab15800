// krlbay's help: the overview a newcomer sees first, the help topics, each command's --help, and
// the errors for what it does not know.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/scenarios/krlbay_fixture.h"

namespace {

using namespace krlbay_test;

// XDG_DATA_HOME points into the test folder, so the default machine path shown must be
// dir_/krlbay/default, printed on a line of its own after two spaces.
TEST_F(KrlbayTest, TheOverviewNamesEachCommandTheDefaultMachineAndWhereToReadMore) {
  const std::string env = "XDG_DATA_HOME='" + dir_.string() + "'";
  // The empty argument string runs krlbay with no arguments at all, which must print the same
  // overview as the three ways of asking for help.
  for (const std::string args : {"", "help", "--help", "-h"}) {
    SCOPED_TRACE(args);
    const Outcome o = krlbay(args, "", env);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    const std::vector<std::string> shown{
        "krlbay demo [--log] [--machine DIR]", "krlbay run [--log] [--usb]",
        "krlbay serial [--machine DIR] [--port COMn] [--line pty|loopback|tcp:HOST:PORT|listen:[HOST:]PORT]",
        "picocom -b 115200 /tmp/com5", "krlbay help [script|demo|run|serial|uninstall]", "krlbay help script",
        "\n  " + (dir_ / "krlbay" / "default").string() + "\n", "README.md"};
    for (const std::string& text : shown) {
      EXPECT_NE(o.out.find(text), std::string::npos) << text << "\n" << o.out;
    }
    // The script language's reference has a topic of its own.
    EXPECT_EQ(o.out.find("ioctl NAME CODE"), std::string::npos) << o.out;
  }
}

// Every entry of a case's args asks for one help text. The first output is kept and each later one
// must equal it. So options given before --help, such as --log or --seed 3, change nothing and are
// not run.
TEST_F(KrlbayTest, HelpTopicsAndEachCommandsHelpExitZeroAndDoNothingElse) {
  struct Case {
    std::vector<std::string> args;  // each way of asking for the same text
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {{"help script"},
       {"one command a line", "ioctl NAME CODE [in=DATA] [out=N]", "setcommstate [baud=N]",
        "adapter NAME message TYPE [byte=N]", "stream NAME bytes=N [chunk=N]"}},
      {{"help demo", "demo --help", "demo -h", "demo --log --help"},
       {"usage: krlbay demo [--log] [--machine DIR]\n", "--machine DIR", "flow control"}},
      {{"help run", "run --help", "run -h", "run --seed 3 --help"},
       {"usage: krlbay run [--log] [--usb] [--pcap FILE] [--seed N] [--machine DIR] FILE\n", "--pcap FILE",
        "Exit status"}},
      {{"help serial"}, {"usage: krlbay serial [--machine DIR]", "--speed N"}},
      {{"help uninstall", "uninstall --help", "uninstall -h"}, {"usage: krlbay uninstall [--machine DIR]", "real dialogs"}},
  };
  // Asking for help must not make the default machine.
  const std::string env = "XDG_DATA_HOME='" + dir_.string() + "'";
  for (const Case& c : cases) {
    std::string first;
    for (const std::string& args : c.args) {
      SCOPED_TRACE(args);
      const Outcome o = krlbay(args, "", env);
      EXPECT_EQ(o.status, 0);
      EXPECT_EQ(o.err, "");
      for (const std::string& text : c.shown) EXPECT_NE(o.out.find(text), std::string::npos) << text << "\n" << o.out;
      // This stores the first output of each case; the test's later checks compare every other way
      // of asking for that help against it.
      if (first.empty()) first = o.out;
      EXPECT_EQ(o.out, first);
    }
  }
  // A krlbay folder under XDG_DATA_HOME would mean that asking for help created the default
  // machine.
  EXPECT_FALSE(fs::exists(dir_ / "krlbay"));
}

// Every mistake exits with status 2 and prints nothing on standard output. Errors in the top-level
// command point to 'krlbay help', while errors inside a command repeat that command's usage line.
TEST_F(KrlbayTest, UnknownCommandsOptionsAndTopicsAreErrors) {
  struct Case {
    std::string args;
    std::string err;
  };
  // "run --help-me" checks that an option which merely begins with --help is still unknown, not
  // taken as a request for help.
  const Case cases[] = {
      {"frobnicate", "krlbay: unknown command 'frobnicate'; try 'krlbay help'\n"},
      {"--frobnicate", "krlbay: unknown option '--frobnicate'; try 'krlbay help'\n"},
      {"help frobnicate", "krlbay help: no help on 'frobnicate' (topics: script, demo, run, serial, uninstall)\n"},
      {"help demo run", "krlbay help: one topic at a time (script, demo, run, serial or uninstall)\n"},
      {"uninstall --frobnicate", "krlbay uninstall: unknown option '--frobnicate'\nusage: krlbay uninstall [--machine DIR]\n"},
      {"uninstall extra", "krlbay uninstall: unexpected 'extra'\nusage: krlbay uninstall [--machine DIR]\n"},
      {"uninstall --machine", "krlbay uninstall: --machine needs a folder\nusage: krlbay uninstall [--machine DIR]\n"},
      {"demo --frobnicate", "krlbay demo: unknown option '--frobnicate'\nusage: krlbay demo [--log] [--machine DIR]\n"},
      {"demo extra", "krlbay demo: unexpected 'extra'\nusage: krlbay demo [--log] [--machine DIR]\n"},
      {"demo --machine", "krlbay demo: --machine needs a folder\nusage: krlbay demo [--log] [--machine DIR]\n"},
      {"run --help-me -", "krlbay run: unknown option '--help-me'\nusage: krlbay run [--log] [--usb] [--pcap FILE] "
                          "[--seed N] [--machine DIR] FILE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome o = krlbay(c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
  }
}

}  // namespace
