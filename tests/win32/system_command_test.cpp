// The machine's system settings as a script sets them (`system ...`) and as its programs then
// see them: the version and "VersionNumber", USBD.SYS's version block, the locale, the tick count.
#include <functional>
#include <string>

#include "platform/win32/desktop.h"
#include "platform/win32/file_api.h"
#include "platform/win32/windows.h"
#include "tests/win32/script_machine_fixture.h"

namespace {

class SystemCommandTest : public win32_test::ScriptMachineTest {
 protected:
  // The name goes into the fixture's temporary folder name, which also carries the process id.
  SystemCommandTest() : ScriptMachineTest("system-command") {}

  // Runs `body` as a program of the machine.
  void as_program(const std::function<void()>& body) {
    // The program gets this machine's kernel and desktop, and the body runs inside the machine's
    // run as "probe". The `Attach` object is held across both `body()` and `program.end()`. The
    // test stops here if `run` returns false.
    machine::Machine& m = *machine_;
    win32::Program program("PROBE.EXE", win32::SystemServices{.kernel = &m.kernel(), .desktop = &m.desktop()});
    ASSERT_TRUE(m.run("probe", [&] {
      win32::Program::Attach attached(program);
      body();
      program.end();
    }));
  }

  // USBD.SYS's ProductVersion as the installer reads it, or "none".
  static std::string usbd_product_version() {
    const char* usbd = "C:\\WINDOWS\\SYSTEM\\USBD.SYS";
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(usbd, &handle);
    // A size of 0 with `ERROR_FILE_NOT_FOUND` means the file is absent ("none"); any other error
    // means the file exists without a version block.
    if (size == 0) return GetLastError() == ERROR_FILE_NOT_FOUND ? "none" : "no version block";
    // The block is locked to get a pointer and then unlocked and freed on every path, including
    // when the query fails.
    HGLOBAL block = GlobalAlloc(GHND, size);
    void* data = GlobalLock(block);
    std::string version = "not found";
    LPVOID value = nullptr;
    UINT length = 0;
    if (GetFileVersionInfoA(usbd, handle, size, data) &&
        VerQueryValueA(data, "\\StringFileInfo\\040904E4\\ProductVersion", &value, &length)) {
      version = static_cast<const char*>(value);
    }
    GlobalUnlock(block);
    GlobalFree(block);
    return version;
  }

};

TEST_F(SystemCommandTest, AMachineStartsAsWindows98WithItsUsbStackAndThePackagesLibraries) {
  as_program([] {
    EXPECT_EQ(GetVersion(), 0x88AE0A04u);
    EXPECT_EQ(GetSystemDefaultLCID(), 0x0409u);
    EXPECT_EQ(GetACP(), 1252u);
    // The USB stack's driver carries the same version text that the registry's VersionNumber shows
    // below.
    EXPECT_EQ(usbd_product_version(), "4.10.2222");
    for (const char* library : {"C:\\WINDOWS\\SYSTEM\\KRLPTRIN.DLL", "C:\\WINDOWS\\SYSTEM\\KRLPTRMN.DLL"}) {
      EXPECT_TRUE(FileExists(library)) << library;
    }
  });
  // Scripts and programs see the same registry: `reg get` prints the string value as "reg: sz"
  // with its text.
  EXPECT_NE(run_script("reg get \"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\" VersionNumber\n").find("reg: sz \"4.10.2222\""),
            std::string::npos);
}

TEST_F(SystemCommandTest, ASystemCommandChangesWhatProgramsSeeFromThenOn) {
  // Each setting on the `system` line is checked by the lines after it. The script must finish
  // with status 0, so its `=>` expectation on VersionNumber has to hold too.
  const std::string output = run_script(
      "system version=4.00.950 usbd=4.03.1212 locale=0x0411 ticks=0xFFFFFF00\n"
      "reg get \"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\" VersionNumber => \"4.00.950\"\n"
      "sleep 300ms\n");
  EXPECT_NE(output.find("system: ok"), std::string::npos) << output;
  as_program([] {
    EXPECT_EQ(GetVersion(), 0x83B60004u);
    EXPECT_EQ(GetACP(), 932u);
    // 0xFFFFFF00 is 256 ms short of the wrap; 300 ms later the count is 300 - 256 = 44 = 0x2C.
    EXPECT_EQ(GetTickCount(), 0x2Cu);  // 0xFFFFFF00 and 300 ms: past the wrap
    EXPECT_EQ(usbd_product_version(), "4.03.1212");
  });
  // After `usbd=none`, GetFileVersionInfoSizeA reports the file as not found.
  run_script("system usbd=none\n");
  as_program([] { EXPECT_EQ(usbd_product_version(), "none"); });
}

TEST_F(SystemCommandTest, BadSettingsAreScriptErrorsThatChangeNothing) {
  // Each line runs in its own session on the same machine and must end with status 2. The last
  // line has a valid `usbd` before the invalid version, yet the check after the loop finds `usbd`
  // at its default, so nothing on a bad line is applied.
  for (const char* line : {"system version=4.10", "system version=4.10.99999", "system locale=0x10000",
                           "system ticks=0x100000000", "system usbd=", "system colour=blue",
                           "system usbd=4.03.1212 version=98"}) {
    const std::string output = run_script(std::string(line) + "\n", 2);
    EXPECT_NE(output.find("error line 1: "), std::string::npos) << line << ": " << output;
  }
  as_program([] { EXPECT_EQ(usbd_product_version(), "4.10.2222"); });
}

}  // namespace
