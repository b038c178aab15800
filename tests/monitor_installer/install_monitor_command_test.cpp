// install-monitor through krlbay: the setup's result, and its message boxes answered by the script.
#include "tests/scenarios/krlbay_fixture.h"

namespace krlbay_test {
namespace {

TEST_F(KrlbayTest, InstallMonitorRegistersTheMonitorOnce) {
  const Outcome o = run(R"(plug bridge
install-monitor                   => install-monitor: result=0
ports level=2                     => ports: KRLLPT1="USB Port"
install-monitor                   => install-monitor: result=0
)");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
}

TEST_F(KrlbayTest, InstallMonitorShowsItsMessageBoxes) {
  const Outcome o = run(R"(file delete C:\WINDOWS\SYSTEM\KRLPTRMN.DLL
answer OK
install-monitor   => install-monitor: result=126 msgbox("Error","Could not install the USB Port Monitor",0x10)=OK
)");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  const ScriptErrorCase unanswered[] = {
      {"file delete C:\\WINDOWS\\SYSTEM\\KRLPTRMN.DLL\ninstall-monitor\n", "error line 2: no answer queued for msgbox("}};
  expect_script_errors(unanswered);
}

}  // namespace
}  // namespace krlbay_test
