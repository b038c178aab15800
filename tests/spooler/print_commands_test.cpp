// The printing script commands on a whole machine whose spooler loads a test monitor at boot, and
// loads it again after a restart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "app/commands/commands.h"
#include "app/script/runner.h"
#include "app/script/session.h"
#include "machine/machine.h"
#include "platform/spooler/spooler.h"
#include "platform/win32/desktop.h"
#include "platform/win32/drives.h"
#include "platform/win32/library_catalogue.h"
#include "tests/spooler/test_monitor.h"

namespace {

using Monitor = testmon::TestMonitor<1>;

// PrintCommandsTest boots a whole machine in a temporary folder with "Test Monitor" registered to
// TESTMON.DLL, then runs command scripts against it and checks each line's expected output.
class PrintCommandsTest : public ::testing::Test {
 protected:
  // The process id keeps the folders of concurrent test processes apart, and remove_all clears any
  // folder left over from an earlier run.
  PrintCommandsTest() : folder_(std::filesystem::temp_directory_path() / ("krl-print-commands-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(folder_);
    win32::register_library(image_);
    // Monitor::state is static, so the ports are put there before the machine boots and the
    // monitor lists them once it is loaded.
    for (const char* name : {"TEST1", "TEST2"}) {
      testmon::TestPort port;
      port.name = name;
      port.description = std::string(name) + " Port";
      Monitor::state.ports.push_back(port);
    }
    machine::MachineOptions options;
    options.folder = folder_;
    machine_ = std::make_unique<machine::Machine>(options);
    // The file on drive C: only has to exist for the load to find it; the library's code comes
    // from image_, registered under the same name.
    machine_->drives().write("C:\\WINDOWS\\SYSTEM\\TESTMON.DLL", "MZ");
    machine_->registry().set(std::string("HKEY_LOCAL_MACHINE\\") + spooler::kMonitorsKey + "\\Test Monitor",
                             spooler::kDriverValue, registry::Value::string("TESTMON.DLL"));
    // Rebooting starts the spooler, which loads each monitor named in the registry.
    machine_->reboot();
  }
  ~PrintCommandsTest() override {
    // The machine goes first because it works inside folder_, which is removed afterwards.
    machine_.reset();
    std::filesystem::remove_all(folder_);
  }

  // Runs `script` with the script commands, checks the exit status it ends with, then finishes the
  // session and shuts the machine down before handing back everything it printed.
  std::string run(const std::string& script, int expected_status) {
    std::istringstream in(script);
    std::ostringstream out;
    app::Session session(machine_.get(), 1);
    EXPECT_EQ(app::run_script(in, app::script_commands(), session, out), expected_status) << out.str();
    app::finish_session(session);
    machine_->shut_down();
    return out.str();
  }

  // image_ is declared before the other members, so it is built before the constructor body
  // registers it.
  LIBRARY_IMAGE image_ = Monitor::image("TESTMON.DLL");
  std::filesystem::path folder_;
  std::unique_ptr<machine::Machine> machine_;
};

TEST_F(PrintCommandsTest, AScriptListsPortsPrintsRetriesCancelsAndAsksTheMonitor) {
  // TEST2 fails its first two writes: job 2 is held with error 28 (ERROR_OUT_OF_PAPER), and after
  // its retry it is held with 1117 (ERROR_IO_DEVICE) until it is cancelled, while job 3 waits
  // behind it.
  Monitor::state.ports[1].outcomes = {testmon::fail(ERROR_OUT_OF_PAPER), testmon::fail(ERROR_IO_DEVICE)};
  // A Japanese system: the monitor's texts are in code page 932 ("USB" and four half-width kana).
  machine_->desktop().system.locale = 0x0411;
  Monitor::state.ports[1].description = "USB\xCE\xDF\xB0\xC4";
  // After the reboot, job numbers start again at 1 and TEST1 stays deleted; the script's last line
  // asks for a job that does not exist, so the run ends with kExitError.
  const std::string output = run(
      "ports                                  => \"ports: TEST1,TEST2\"\n"
      "ports level=2                          => \"ports: TEST1=\\\"TEST1 Port\\\" TEST2=\\\"USBﾎﾟｰﾄ\\\"\"\n"
      "ports size=10                          => \"ports: 0 error=122 needed=28\"\n"
      "print TEST1 \"hello\" chunk=2          => \"print: job=1\"\n"
      "job 1 wait=5s                          => \"job: 1 state=done written=5 error=0\"\n"
      "print TEST2 \"abc\"                    => \"print: job=2\"\n"
      "print TEST2 \"xyz\"                    => \"print: job=3\"\n"
      "job 2 wait=1s                          => \"job: 2 state=error written=0 error=28\"\n"
      "job 3                                  => \"job: 3 state=queued\"\n"
      "readport TEST2 64                      => \"readport: 1 count=4 data=hex:6261636B\"\n"
      "printerdata TEST2 control=17 out=16    => \"printerdata: 1 returned=8 data=hex:49443A5445535432\"\n"
      "printerdata TEST2 control=7            => \"printerdata: 0 error=87\"\n"
      "job 2 retry                            => \"job: 2 state=printing\"\n"
      "job 2 wait=1s                          => \"job: 2 state=error written=0 error=1117\"\n"
      "job 2 cancel                           => \"job: 2 state=cancelled\"\n"
      "job 3 wait=1s                          => \"job: 3 state=done written=3 error=0\"\n"
      "deleteport TEST1                       => \"deleteport: 1\"\n"
      "deleteport NOPE                        => \"deleteport: 0 error=1796\"\n"
      "reboot\n"
      "ports                                  => \"ports: TEST2\"\n"
      "print TEST2 \"again\"                  => \"print: job=1\"\n"
      "job 1 wait=1s                          => \"job: 1 state=done written=5\"\n"
      "job 9\n",
      app::kExitError);
  // The reported line number is the script's own, counting its lines from 1.
  EXPECT_NE(output.find("error line 23: no job 9"), std::string::npos) << output;
  // The static monitor state outlives the reboot, so TEST1's removal by deleteport left TEST2
  // first in the list.
  EXPECT_EQ(Monitor::state.ports[0].name, "TEST2");
  // Only completed writes arrive: "xyz" from job 3 and "again" after the reboot, while job 2's
  // "abc" never got through.
  EXPECT_EQ(Monitor::state.ports[0].received, "xyzagain") << "TEST1 went with deleteport";
}

}  // namespace
