// The uninstall window's Load: the data file, which boxes show, detection, the picture and link.
#include <string>

#include "machine/package.h"
#include "tests/uninstall/uninstall_fixture.h"

namespace {

using uninstall_test::UninstallTest;

// Tests overwrite this file to vary what Load reads.
constexpr const char* kData = "C:\\Program Files\\BAYMATE\\unins.dat";

// unins.dat with `records` model records filled (ids 0200, 0210, ... as given) out of eight.
std::string data_file(const std::vector<std::array<std::string, 3>>& records, const std::string& link_switch = "1") {
  // The file holds a title line with four more fields, the shortcut's two fields, the link switch,
  // and then eight three-field records: 5 + 2 + 1 + 24 = 32 fields in all. Records not given are
  // written as three empty fields.
  std::string text = "\"Title\",\"i1\",\"i2\",\"i3\",\"i4\"\r\n\"[InternetShortcut]\",\"URL=http://x.example/\"\r\n" +
                     link_switch + "\r\n";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i < records.size()) {
      // Each record holds the caption, the id and the driver key, in that order.
      text += "\"" + records[i][0] + "\",\"" + records[i][1] + "\",\"" + records[i][2] + "\"\r\n";
    } else {
      text += "\"\",\"\",\"\"\r\n";
    }
  }
  return text;
}

class Load : public UninstallTest {};

TEST_F(Load, AMissingOrShortDataFileEndsTheProgramSilently) {
  // Before install there is no data file, so the program ends at once.
  start();
  EXPECT_TRUE(run_->ended());
  install();
  std::string short_file = data_file({});
  // Cutting off the last empty field leaves 31 of the 32 fields.
  short_file.resize(short_file.rfind(",\"\""));  // 31 fields
  write(kData, short_file);
  start();
  EXPECT_TRUE(run_->ended());
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(Load, TheRecordsDecideWhichBoxesShow) {
  install();
  struct Case {
    std::size_t records;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {1, "Check1=off=disabled Command"},
      {4, "Check4=off=disabled Command"},
      {7, "Check7=off=disabled Command"},
  };
  for (const Case& c : cases) {
    std::vector<std::array<std::string, 3>> records;
    // The ids 070, 071 and so on match no installed model, so each shown box is disabled. The last
    // box shown must be CheckN, and CheckN+1 must be absent.
    for (std::size_t i = 0; i < c.records; ++i) records.push_back({"Model " + std::to_string(i + 1), "07" + std::to_string(i), ""});
    write(kData, data_file(records));
    start();
    ASSERT_FALSE(run_->ended());
    EXPECT_NE(shown().find(c.shown), std::string::npos) << shown();
    EXPECT_EQ(shown().find("Check" + std::to_string(c.records + 1)), std::string::npos) << shown();
    // Command2 is clicked to close this run before the next case starts another.
    click("Command2");
  }
}

TEST_F(Load, InstalledModelsAreEnabledAndAnotherVendorsFileEnablesNothing) {
  install({"0200"});
  // This file names 0210's product id under another vendor, which must not count as 0210 being
  // installed.
  write("C:\\WINDOWS\\INF\\OTHER\\OTHER.INF", "[Models]\r\nModem=Install,USB\\VID_1234&PID_0210\r\n");
  start();
  EXPECT_TRUE(control("Uninstall", "Check1").enabled());
  EXPECT_FALSE(control("Uninstall", "Check2").enabled());
  EXPECT_FALSE(control("Uninstall", "Check3").enabled());
  EXPECT_EQ(control("Uninstall", "Check1").text(), "USB to Serial Cable (0200)");
  EXPECT_EQ(control("Uninstall", "Label2").text(), "BAY MATE USB Device Bay");
}

TEST_F(Load, AModelWithoutIdIsNoModelAndAnEmptyDriverKeyLeavesItToTheSetupFile) {
  install({"0200", "0210"});
  // Record two has no id, so its box is neither shown nor enabled. Record three names a driver key
  // that no instance holds.
  write(kData, data_file({{"Serial 0200", "0200", ""}, {"No id", "", "BayMate"}, {"Serial 0210", "0210", "nowhere"}}));
  start();
  EXPECT_TRUE(control("Uninstall", "Check1").enabled());  // its setup file alone
  EXPECT_FALSE(control("Uninstall", "Check2").visible());
  EXPECT_FALSE(control("Uninstall", "Check2").enabled());
  // A driver key that no instance holds: the class USB decides against the setup file.
  EXPECT_FALSE(control("Uninstall", "Check3").enabled());
}

TEST_F(Load, TheComPortButtonNeedsASerialDeviceAndNoVersion22aDriver) {
  install();
  start();
  EXPECT_FALSE(control("Uninstall", "Command3").enabled());
  click("Command2");
  plug(0x0210, "INST1", "4");
  start();
  EXPECT_TRUE(control("Uninstall", "Command3").enabled());
  click("Command2");
  // The version mark straddles the first two 10-byte pieces.
  write("C:\\WINDOWS\\SYSTEM\\KRLUSB.SYS", "MZ-----ver2.2a------");
  start();
  // "MZ" plus five dashes puts "ver2.2a" at bytes 7 to 13, across the boundary at 10.
  EXPECT_FALSE(control("Uninstall", "Command3").enabled());
}

TEST_F(Load, ThePictureAndTheLinkLeaveTheUsersFilesAlone) {
  install();
  write("C:\\lnk.url", "the user's own");
  start();
  ASSERT_TRUE(control("Uninstall", "Picture1").picture().has_value());
  EXPECT_EQ(control("Uninstall", "Picture1").picture()->width, 96);
  // The user's file keeps its exact bytes.
  EXPECT_EQ(*machine_.drives().read("C:\\lnk.url"), std::vector<std::uint8_t>({'t', 'h', 'e', ' ', 'u', 's', 'e', 'r', '\'', 's', ' ', 'o', 'w', 'n'}));
  EXPECT_TRUE(machine_.drives().list("C:\\WINDOWS\\TEMP")->empty());  // the link's own file is gone
  ASSERT_EQ(click("Picture1"), forms::Outcome::Done);
  EXPECT_EQ(machine_.desktop().links_opened, std::vector<std::string>{"http://www.example.com/baymate/"});
  click("Command2");

  // A damaged picture leaves the box empty; a link switch of 0 disables the picture.
  write("C:\\Program Files\\BAYMATE\\Brand.bmp", "BM\x10\x00\x00\x00garbage");
  // The switch, written with spaces around 0, still reads as 0.
  write(kData, data_file({{"Serial 0200", "0200", ""}}, " 0 "));
  start();
  ASSERT_FALSE(run_->ended());
  // The bitmap header followed by junk must not stop Load; Picture1 is simply left without a
  // picture.
  EXPECT_FALSE(control("Uninstall", "Picture1").picture().has_value());
  EXPECT_EQ(click("Picture1"), forms::Outcome::Disabled);
}

}  // namespace
