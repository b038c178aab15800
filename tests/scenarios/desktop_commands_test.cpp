// The disk and desktop commands through krlbay: message boxes answered from the script, the
// program's windows, files on the machine's drives, and a new machine folder with the package.
#include <string>

#include "tests/scenarios/krlbay_fixture.h"

namespace {

using namespace krlbay_test;

// Each script drives the program into a mistake or to a result. Only the output's last line is
// checked: either the error naming the script line that failed, or the reply of the final command.
TEST_F(KrlbayTest, MessageBoxAnswersAndProgramActionsThatAScriptGetsWrong) {
  struct Case {
    std::string script;
    std::string last_line;
  };
  const Case cases[] = {
      {"install package\nuninstall\nui click Command1\n",
       "error line 3: no answer queued for msgbox(\"Error\",\"Please select a correct item!\",0x10)"},
      {"install package\nuninstall\nanswer Yes\nui click Command1\n",
       "error line 4: the answer Yes is none of the buttons of msgbox(\"Error\",\"Please select a correct item!\",0x10)"},
      {"answer OK No\nsleep 1ms\n", "error line 3: answers left over at the end of the script: OK No"},
      {"ui click Command1\n", "error line 1: no program is running (start it with uninstall)"},
      {"install package models=0210\nuninstall\nui click Check1\n", "error line 3: the control is disabled"},
      {"install package\nuninstall\nui click Command2\nui show\n", "ui: none"},
      {"uninstall\n", "uninstall: ended"},
      {"install package models=0400\n", "error line 1: the package has no model 0400 (its models: 0200, 0210, 0300)"},
      {"file read \"D:\\x\"\n", "error line 1: no drive of the machine holds \"D:\\x\" (C: and A:)"},
      {"file write \"A:\\x\" \"1\"\n", "error line 1: cannot write A:\\x (its folder must exist, and A: needs a floppy)"},
      {"install package\nfloppy insert\nfile list A:\nfloppy eject\nfile list A:\n", "file: missing"},
      {"install package\nfloppy insert\nuninstall\nui click Label1\n", "ui: ok run(\"A:\\BAYMATE.EXE\") form=Uninstall"},
      {"install package\nuninstall\nanswer OK\nui click Label1\n",
       "ui: ok msgbox(\"Error\",\"Please insert driver disk\",0x30)=OK form=Uninstall"},
      {"install package\nuninstall\nui click Picture1\n", "ui: ok link(\"http://www.example.com/baymate/\") form=Uninstall"},
  };
  // SCOPED_TRACE prints the script with any failure, since all cases share this one test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const Outcome o = run(c.script);
    EXPECT_EQ(last_line(o.out), c.last_line + "\n") << o.out;
  }
}

// Three runs share one --machine folder. The first run creates it and installs the package's INF
// files there. The second run deletes one INF, and the third finds it still gone, so the package
// was not installed again.
TEST_F(KrlbayTest, ANewMachineFolderHasThePackageAndARunsOwnMachineStartsBare) {
  const std::string folder = (dir_ / "machine").string();
  const Outcome fresh = run("file list \"C:\\WINDOWS\\INF\\OTHER\"\n", "--machine '" + folder + "'");
  EXPECT_EQ(fresh.status, 0) << fresh.out;
  EXPECT_EQ(fresh.out, "file: BAYMATE0200.INF,BAYMATE0210.INF,BAYMATE0300.INF\n");
  // The second run finds the machine as the first left it: not installed again.
  const Outcome again = run("file delete \"C:\\WINDOWS\\INF\\OTHER\\BAYMATE0210.INF\"\n", "--machine '" + folder + "'");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(run("file list \"C:\\WINDOWS\\INF\\OTHER\"\n", "--machine '" + folder + "'").out,
            "file: BAYMATE0200.INF,BAYMATE0300.INF\n");
  // Without --machine the run gets a machine of its own that lacks the package folder, so the
  // listing reports it missing.
  EXPECT_EQ(run("file list \"C:\\WINDOWS\\INF\\OTHER\"\n").out, "file: missing\n");
}

}  // namespace
