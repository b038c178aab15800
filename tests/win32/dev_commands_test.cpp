// The dev and power script commands, run on a machine in this process with the DEVTEST driver
// loaded (krlbay's own machines have no device for them until a printer driver is plugged).
#include <sstream>
#include <string>

#include "tests/win32/script_machine_fixture.h"
#include "tests/win32/test_device.h"

namespace {

// Each test gets a script machine with the DEVTEST driver loaded before any script runs.
class DevCommandsTest : public win32_test::ScriptMachineTest {
 protected:
  DevCommandsTest() : ScriptMachineTest("dev-commands") {
    // The load runs on the machine's own thread through run, and the ASSERT fails the test if the
    // driver does not load.
    machine_->run("load", [this] { ASSERT_NE(machine_->kernel().load_driver("DEVTEST", &devtest::entry), nullptr); });
  }

  // Runs the script, then shuts the machine down; returns the script's output.
  std::string run(const std::string& script, int expected_status = 0) {
    // Runs the script expecting expected_status; the shutdown after it closes any handle the
    // script left open, which the tests then check.
    std::string output = run_script(script, expected_status);
    machine_->shut_down();
    return output;
  }
};

TEST_F(DevCommandsTest, AScriptOpensWritesReadsControlsAndCancelsAsAProgramWould) {
  // Output lines pair with commands in order. The wait with no limit reports the write still
  // pending, while the wait with within=10ms gets its result, info=3. The cancelled read and the
  // cancelled async ioctl both end with the same non-zero status and no data. The async 0x222408
  // fails at once, as the plain one does, rather than pending.
  const std::string output = run(
      "dev open DEVTEST\n"
      "dev open DEVTEST as=second\n"
      "dev open NOSUCH\n"
      "dev write h1 \"abc\"\n"
      "dev wait h1 write\n"
      "dev wait h1 write within=10ms\n"
      "dev read h1 4\n"
      "dev cancel h1\n"
      "dev wait h1 read within=1ms\n"
      "dev ioctl h1 0x222400 in=hex:010203 out=2\n"
      "dev ioctl h1 0x222408\n"
      "dev ioctl h1 0x222404 async\n"
      "dev ioctl h1 0x222408 async\n"
      "dev cancel h1\n"
      "dev wait h1 ioctl\n"
      "dev close h1\n"
      "dev open DEVTEST as=again\n");
  EXPECT_EQ(output,
            "dev: h1\n"
            "dev: error=5 status=0xc0000022\n"
            "dev: error=2 status=0xc0000034\n"
            "dev: pending\n"
            "dev: pending\n"
            "dev: status=0x00000000 info=3\n"
            "dev: pending\n"
            "dev: ok\n"
            "dev: status=0xc0000120 info=0 data=hex:\n"
            "dev: status=0x00000000 info=3 out=hex:0302\n"
            "dev: status=0xc000000d error=87 info=0 out=hex:\n"
            "dev: pending\n"
            "dev: error=87 status=0xc000000d\n"
            "dev: ok\n"
            "dev: status=0xc0000120 info=0 out=hex:\n"
            "dev: ok\n"
            "dev: again\n");
  // The handle the script left open was closed at its end.
  EXPECT_FALSE(devtest::state().open);
}

TEST_F(DevCommandsTest, ASecondRequestTheSystemTakesWhileTheFirstIsOutstandingIsAScriptError) {
  // A script error ends the run with status 2, and the report names the third line.
  const std::string output = run("dev open DEVTEST\ndev read h1 4\ndev read h1 4\n", 2);
  EXPECT_NE(output.find("error line 3: a second read on 'h1' while the first is outstanding"), std::string::npos)
      << output;
}

TEST_F(DevCommandsTest, BadLinesAreScriptErrors) {
  struct Case {
    std::string script;
    std::string message;
  };
  const Case cases[] = {
      {"dev wait h1 read\n", "error line 1: no open handle 'h1'"},
      {"dev open DEVTEST\ndev wait h1 ioctl\n", "error line 2: nothing was started to wait for on 'h1'"},
      {"dev open DEVTEST as=x\ndev open DEVTEST as=x\n", "error line 2: handle 'x' is open already"},
      {"dev ioctl h1 5 later\n", "error line 1: "},
      {"dev fly\n", "error line 1: "},
      {"power nap\n", "error line 1: "},
  };
  // Each bad script runs in its own session on the same machine, and finish_session ends it before
  // the next case.
  for (const Case& c : cases) {
    std::istringstream in(c.script);
    std::ostringstream out;
    app::Session session(machine_.get(), 1);
    // run_script returns 2 for each of these bad lines, and the message names the failing line.
    EXPECT_EQ(app::run_script(in, app::script_commands(), session, out), 2) << c.script;
    EXPECT_NE(out.str().find(c.message), std::string::npos) << out.str();
    app::finish_session(session);
  }
}

TEST_F(DevCommandsTest, PowerSleepsAndWakesTheMachine) {
  // A serial device is plugged before the machine sleeps; the sleep and the wake each report
  // status 0.
  EXPECT_EQ(run("plug serial\npower sleep\npower wake\n"),
            "plug: s1 \\Device\\COMPORT001\npower: status=0x00000000\npower: status=0x00000000\n");
}

}  // namespace
