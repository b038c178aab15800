// Go: the confirmations, what the removal of a model takes and leaves, and the restart.
#include <string>

#include "tests/uninstall/uninstall_fixture.h"

namespace {

using uninstall_test::UninstallTest;

// Parent of the USB class's driver instance keys; tests list its subkeys to see which instances
// remain.
constexpr const char* kUsbClass = "System\\CurrentControlSet\\Services\\Class\\USB";
constexpr const char* kInf = "C:\\WINDOWS\\INF\\OTHER\\";

class Go : public UninstallTest {
 protected:
  // Everything installed, one serial adapter of each product and a bridge's keys.
  void everything() {
    install();
    plug(0x0200, "INST1", "3");
    plug(0x0210, "INST2", "4");
    set("Enum\\USB\\VID_0C9E&PID_0300\\INST3", "Class", "USB");
  }
  // The text of the per-model confirmation, shown once for each checked box.
  std::string removal_question(const std::string& caption) {
    return "   Device Model: " + caption + "\r\n\r\n        Are you sure?";
  }
};

TEST_F(Go, NothingCheckedIsAnError) {
  everything();
  start();
  // Only the error box is shown, so one answer is enough, and nothing is removed.
  answer({IDOK});
  ASSERT_EQ(click("Command1"), forms::Outcome::Done);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].title, "Error");
  EXPECT_EQ(boxes_[0].text, "Please select a correct item!");
  EXPECT_EQ(boxes_[0].style, MB_ICONHAND);
  EXPECT_TRUE(file(std::string(kInf) + "BAYMATE0200.INF"));
}

TEST_F(Go, CancelUnchecksAndRemovesNothingWhileTheOtherBoxesAreStillAsked) {
  everything();
  start();
  check("Check1");
  check("Check2");
  // Cancel answers 0200's question, OK answers 0210's, and No declines the restart, which ends the
  // program without restarting.
  answer({IDCANCEL, IDOK, IDNO});
  click("Command1");
  ASSERT_EQ(boxes_.size(), 3u);
  EXPECT_EQ(boxes_[0].text, removal_question("USB to Serial Cable (0200)"));
  EXPECT_EQ(boxes_[0].title, "Uninstall driver");
  EXPECT_EQ(boxes_[0].style, MB_ICONQUESTION | MB_OKCANCEL);
  EXPECT_EQ(boxes_[2].text, "Do you want to restart Windows right now?");
  EXPECT_EQ(boxes_[2].style, MB_ICONQUESTION | MB_YESNO);
  EXPECT_TRUE(run_->ended());  // No ends the program
  EXPECT_FALSE(run_->restarted());
  // The cancelled model keeps its setup file and device key. The confirmed one loses its setup
  // file and its keys under both Enum branches.
  EXPECT_TRUE(file(std::string(kInf) + "BAYMATE0200.INF"));
  EXPECT_TRUE(key("Enum\\USB\\VID_0C9E&PID_0200\\INST1"));
  EXPECT_FALSE(file(std::string(kInf) + "BAYMATE0210.INF"));
  EXPECT_FALSE(key("Enum\\USB\\VID_0C9E&PID_0210"));
  EXPECT_FALSE(key("Enum\\KRLPORT\\USB&VID_0C9E&PID_0210"));
}

TEST_F(Go, Model0200TakesItsPrinterFunctionAndClassAndLeavesEverythingElse) {
  everything();
  // Another vendor's file and device with the same digits, and the system's own USB drivers.
  write(std::string(kInf) + "OTHER.INF", "[Models]\r\nModem=Install,USB\\VID_1234&PID_0200\r\n");
  set("Enum\\USB\\VID_1234&PID_0200\\X", "Class", "USB");
  start();
  check("Check1");
  answer({IDOK, IDNO});
  click("Command1");
  EXPECT_TRUE(run_->ended());

  EXPECT_FALSE(file(std::string(kInf) + "BAYMATE0200.INF"));
  EXPECT_FALSE(file(std::string(kInf) + "BAYMATE0300.INF"));  // its printer-port function
  EXPECT_TRUE(file(std::string(kInf) + "BAYMATE0210.INF"));
  // OTHER.INF names 0200's product digits under another vendor's id, and it stays, as does that
  // vendor's device key.
  EXPECT_TRUE(file(std::string(kInf) + "OTHER.INF"));
  EXPECT_TRUE(file("C:\\WINDOWS\\SYSTEM\\KRLUSB.SYS"));  // driver files stay

  EXPECT_FALSE(key("Enum\\USB\\VID_0C9E&PID_0300"));
  EXPECT_FALSE(key("Enum\\KRLPORT\\USB&VID_0C9E&PID_0200"));
  EXPECT_TRUE(key("Enum\\USB\\VID_0C9E&PID_0210\\INST2"));
  EXPECT_TRUE(key("Enum\\USB\\VID_1234&PID_0200\\X"));
  EXPECT_TRUE(key("Enum\\USB\\ROOT_HUB"));
  // 0200 takes the USBPPC class key but leaves USB2LPTPort, which goes with 0300 in
  // Model0300TakesItsPortClass.
  EXPECT_FALSE(key("System\\CurrentControlSet\\Services\\Class\\USBPPC"));
  EXPECT_TRUE(key("System\\CurrentControlSet\\Services\\Class\\USB2LPTPort"));
  // Only the model's driver instance went: the host controller's, the root hub's and 0210's stay.
  const auto instances = *machine_.registry().subkeys(std::string("HKEY_LOCAL_MACHINE\\") + kUsbClass);
  // Four instances remain once 0200's own instance is gone.
  EXPECT_EQ(instances.size(), 4u);
  for (const std::string& instance : instances) {
    EXPECT_NE(value(std::string(kUsbClass) + "\\" + instance, "DriverDesc"), "BayMate USB Serial 0200");
  }
  // Both driver database files are deleted; the restart test shows DRVDATA.BIN present again
  // afterwards.
  EXPECT_FALSE(file("C:\\WINDOWS\\INF\\DRVDATA.BIN"));
  EXPECT_FALSE(file("C:\\WINDOWS\\INF\\DRVIDX.BIN"));
}

TEST_F(Go, YesRestartsTheMachineWhichFindsThePluggedAdapterAfresh) {
  everything();
  start();
  check("Check1");
  // Yes on the restart question restarts the machine and ends this run.
  answer({IDOK, IDYES});
  click("Command1");
  EXPECT_TRUE(run_->restarted());
  EXPECT_TRUE(run_->ended());
  // The system rebuilt its driver database and installed the adapter again, without its number.
  EXPECT_TRUE(file("C:\\WINDOWS\\INF\\DRVDATA.BIN"));
  EXPECT_TRUE(key("Enum\\KRLPORT\\USB&VID_0C9E&PID_0200\\INST1"));
  // The reinstalled adapter has no PortNumber, while 0210's untouched device keeps 4.
  EXPECT_EQ(value("Enum\\USB\\VID_0C9E&PID_0200\\INST1", "PortNumber"), "(none)");
  EXPECT_EQ(value("Enum\\USB\\VID_0C9E&PID_0210\\INST2", "PortNumber"), "4");
  EXPECT_TRUE(machine_.find_serial("s2")->started);
}

TEST_F(Go, Model0300TakesItsPortClass) {
  everything();
  start();
  check("Check3");
  answer({IDOK, IDNO});
  click("Command1");
  // 0300's removal takes USB2LPTPort and keeps USBPPC, the reverse of what 0200 takes.
  EXPECT_FALSE(key("System\\CurrentControlSet\\Services\\Class\\USB2LPTPort"));
  EXPECT_TRUE(key("System\\CurrentControlSet\\Services\\Class\\USBPPC"));
  EXPECT_FALSE(file(std::string(kInf) + "BAYMATE0300.INF"));
  EXPECT_FALSE(key("Enum\\USB\\VID_0C9E&PID_0300"));
  EXPECT_TRUE(key("Enum\\USB\\VID_0C9E&PID_0200\\INST1"));
}

TEST_F(Go, KeysThatFollowEachOtherAreAllRemovedAndOneThatCannotGoIsPassedOver) {
  everything();
  // Two adjacent keys of the model, and a driver instance the system will not let go.
  set("Enum\\USB\\VID_0C9E&PID_0200&MI_00\\INST1", "Class", "USB");
  set(std::string(kUsbClass) + "\\0100", "DriverDesc", "BayMate USB Serial 0200 (second)");
  set(std::string(kUsbClass) + "\\0100", "MatchingDeviceId", "USB\\VID_0C9E&PID_0200&MI_00");
  // Deleting this key is refused, and the removal has to carry on past it.
  machine_.desktop().protected_keys.push_back(std::string("HKEY_LOCAL_MACHINE\\") + kUsbClass + "\\0100");
  start();
  check("Check1");
  answer({IDOK, IDNO});
  click("Command1");
  EXPECT_TRUE(run_->ended());
  EXPECT_FALSE(key("Enum\\USB\\VID_0C9E&PID_0200"));
  // MI_00's key sits next to the model's own key. Both going shows that deleting one key does not
  // make the walk skip the next.
  EXPECT_FALSE(key("Enum\\USB\\VID_0C9E&PID_0200&MI_00"));
  // The protected instance survives, and every other instance with 0200's description is gone.
  EXPECT_TRUE(key(std::string(kUsbClass) + "\\0100"));
  const auto instances = *machine_.registry().subkeys(std::string("HKEY_LOCAL_MACHINE\\") + kUsbClass);
  for (const std::string& instance : instances) {
    if (instance != "0100") {
      EXPECT_NE(value(std::string(kUsbClass) + "\\" + instance, "DriverDesc"), "BayMate USB Serial 0200");
    }
  }
}

}  // namespace
