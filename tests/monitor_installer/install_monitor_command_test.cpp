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

TEST_F(KrlbayTest, InstallMonitorFollowsTheSystemCommand) {
  const Outcome o = run(R"(system version=4.00.1111 usbd=4.03.1212
answer OK
install-monitor => install-monitor: result=50 msgbox("Error","These drivers require OSR2.1 version 1214 or later, please contact your OEM for an update",0x10)=OK
system version=4.90.3000 locale=0x0411
answer OK
install-monitor => install-monitor: result=0 msgbox("Error","このﾊﾞｰｼﾞｮﾝのWindowsはｻﾎﾟｰﾄされていません。",0x31)=OK
)");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
}

TEST_F(KrlbayTest, InstallMonitorUnderJapaneseWindows98) {
  const Outcome o = run(R"(system locale=0x0411
file delete C:\WINDOWS\SYSTEM\KRLPTRMN.DLL
answer OK
install-monitor => install-monitor: result=126 msgbox("Error","USBﾌﾟﾘﾝﾀｹｰﾌﾞﾙのﾎﾟｰﾄﾓﾆﾀｰをｲﾝｽﾄｰﾙできませんでした",0x10)=OK
)");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
}

// What the setup installed is what the spooler prints through: paper out stops the job with the
// monitor's error after its stall limit, and the job goes on once paper is back.
TEST_F(KrlbayTest, TheSpoolerPrintsThroughTheInstalledMonitor) {
  const Outcome o = run(R"(plug bridge
install-monitor                => install-monitor: result=0
printer p1 set paper-out
print KRLLPT1 random:100000    => print: job=1
job 1 wait=120s                => error=28
printer p1 set paper-in
job 1 retry
job 1 wait=120s                => job: 1 state=done written=100000 error=0
printer p1 output within=2s    => printer: count=100000
)");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
}

}  // namespace
}  // namespace krlbay_test
