/*
 * Drives the desktop-facing Win32 calls of a program attached to the DesktopTest fixture, whose
 * simulated drive C: holds the WINDOWS folders the calls report. Folder and environment calls are
 * checked for the counts they return with and without room for the zero. Temp file names are
 * checked to be real files. Message boxes, program starts, opened links and restarts are checked
 * through what reaches the fixture's desktop_, whose message_box handler each test may set.
 */
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/file_api.h"
#include "platform/win32/system_api.h"
#include "platform/win32/user_api.h"
#include "tests/win32/desktop_fixture.h"

namespace {

using win32_test::DesktopTest;

class DesktopCalls : public DesktopTest {};

TEST_F(DesktopCalls, SystemFoldersCountWithoutTheZeroAndAskForMoreWithIt) {
  char buffer[64];
  // The count excludes the zero, e.g. 10 for "C:\WINDOWS"; with a 10-byte buffer there is no room
  // for the zero, and the call returns 11, the size it needs.
  EXPECT_EQ(GetWindowsDirectoryA(buffer, sizeof buffer), 10u);
  EXPECT_STREQ(buffer, "C:\\WINDOWS");
  EXPECT_EQ(GetSystemDirectoryA(buffer, sizeof buffer), 17u);
  EXPECT_STREQ(buffer, "C:\\WINDOWS\\SYSTEM");
  EXPECT_EQ(GetWindowsDirectoryA(buffer, 10), 11u);  // no room for the zero
  EXPECT_EQ(GetTempPathA(sizeof buffer, buffer), 16u);
  EXPECT_STREQ(buffer, "C:\\WINDOWS\\TEMP\\");
}

TEST_F(DesktopCalls, ExpandEnvironmentStrings) {
  struct Case {
    const char* source;
    const char* expanded;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"%WINDIR%\\INF", "C:\\WINDOWS\\INF"},
      {"%undefined%x", "%undefined%x"},
      {"50%%windir%", "50%C:\\WINDOWS"},
      {"100%", "100%"},
  };
  for (const Case& c : cases) {
    char out[64];
    const DWORD n = ExpandEnvironmentStringsA(c.source, out, sizeof out);
    EXPECT_EQ(n, std::strlen(c.expanded) + 1) << c.source;
    EXPECT_STREQ(out, c.expanded) << c.source;
  }
  char small[4] = "abc";
  // The call needs 11 bytes, 10 characters plus the zero, but has only 4, so it returns 11 and
  // leaves the buffer untouched.
  EXPECT_EQ(ExpandEnvironmentStringsA("%windir%", small, sizeof small), 11u);
  EXPECT_STREQ(small, "abc");  // nothing written
}

TEST_F(DesktopCalls, TempFileNamesAreFreshFilesInTheTempFolder) {
  char first[MAX_PATH];
  char second[MAX_PATH];
  // The prefix "lnkfile" still gives a name that starts with "lnk", and the folder works with or
  // without a trailing backslash.
  ASSERT_NE(GetTempFileNameA("C:\\WINDOWS\\TEMP", "lnkfile", 0, first), 0u);
  ASSERT_NE(GetTempFileNameA("C:\\WINDOWS\\TEMP\\", "lnk", 0, second), 0u);
  EXPECT_STRNE(first, second);
  EXPECT_TRUE(std::string(first).starts_with("C:\\WINDOWS\\TEMP\\lnk"));
  EXPECT_TRUE(FileExists(first));
  // A folder that does not exist gives 0.
  EXPECT_EQ(GetTempFileNameA("C:\\NOWHERE", "lnk", 0, first), 0u);
}

TEST_F(DesktopCalls, MessageBoxesGoToTheDesktopsHandler) {
  // With no handler set, nobody answers and the result is 0.
  EXPECT_EQ(MessageBoxA(nullptr, "text", "Title", MB_OK), 0);  // nobody to answer
  std::vector<win32::MessageBoxCall> shown;
  desktop_.message_box = [&shown](const win32::MessageBoxCall& call) {
    shown.push_back(call);
    return IDNO;
  };
  EXPECT_EQ(MessageBoxA(nullptr, "Restart?", "Restart", MB_YESNO | MB_ICONQUESTION), IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "oops", nullptr, MB_OK), IDNO);
  ASSERT_EQ(shown.size(), 2u);
  // 0x24 is MB_YESNO (0x4) combined with MB_ICONQUESTION (0x20), passed through unchanged; a null
  // title reaches the handler as "Error".
  EXPECT_EQ(shown[0].style, 0x24u);
  EXPECT_EQ(shown[1].title, "Error");
}

TEST_F(DesktopCalls, ShellStartsProgramsThatExistAndOpensPackagedLinks) {
  // First no floppy, then a floppy without the file; both report file not found, and only once the
  // file exists does WinExec return above 31.
  EXPECT_EQ(WinExec("a:\\BAYMATE.EXE", SW_SHOWNORMAL), static_cast<UINT>(ERROR_FILE_NOT_FOUND));
  drives_.insert_floppy();
  EXPECT_EQ(WinExec("a:\\BAYMATE.EXE", SW_SHOWNORMAL), static_cast<UINT>(ERROR_FILE_NOT_FOUND));
  ASSERT_TRUE(WriteTextFile("A:\\BAYMATE.EXE", "MZ"));
  EXPECT_GT(WinExec("a:\\baymate.exe /s", SW_SHOWNORMAL), 31u);
  // The recorded command has its drive letter upper-cased, while the rest keeps the case the
  // caller gave.
  EXPECT_EQ(desktop_.programs_started, std::vector<std::string>{"A:\\baymate.exe /s"});

  ASSERT_TRUE(WriteTextFile("link.url", "[InternetShortcut]\r\nURL=http://www.example.com/"));
  PACKAGEOBJECT package;
  ASSERT_TRUE(OlePackageFromFile("link.url", &package));
  ASSERT_TRUE(DeleteFileA("link.url"));
  // Verb 1 fails; verb 0 opens the link even though link.url was deleted, so the package carries
  // the file's contents.
  EXPECT_FALSE(OlePackageDoVerb(&package, 1));
  EXPECT_TRUE(OlePackageDoVerb(&package, 0));
  EXPECT_EQ(desktop_.links_opened, std::vector<std::string>{"http://www.example.com/"});
}

TEST_F(DesktopCalls, ExitWindowsRecordsTheRestart) {
  EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT, 2));
  EXPECT_EQ(desktop_.exit_windows, EWX_REBOOT);
}

}  // namespace
