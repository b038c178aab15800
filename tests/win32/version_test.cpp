// The system's version and locale as programs ask for them, version blocks of files read
// through GetFileVersionInfoA and VerQueryValueA (whole, cut short, lying about their lengths),
// and the string routines in the system's code page.
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/last_error.h"
#include "platform/win32/string_api.h"
#include "platform/win32/version_api.h"
#include "platform/win32/version_block.h"
#include "tests/win32/desktop_fixture.h"

namespace {

using win32_test::DesktopTest;

TEST_F(DesktopTest, GetVersionAndTheCodePageFollowTheMachinesSettings) {
  EXPECT_EQ(GetVersion(), 0x88AE0A04u);  // Windows 98 4.10, build 2222, bit 31 set
  struct VersionCase {
    const char* text;
    DWORD version;
  };
  const VersionCase versions[] = {
      {"4.00.950", 0x83B60004},
      {"4.03.1214", 0x84BE0004},  // Windows 95 with the USB supplement still says 4.0
      {"4.90.3000", 0x8BB85A04},
      {"5.00.2195", 0x08930005},  // Windows NT: bit 31 clear
  };
  for (const VersionCase& c : versions) {
    desktop_.system.version = c.text;
    EXPECT_EQ(GetVersion(), c.version) << c.text;
  }
  struct LocaleCase {
    LCID locale;
    UINT code_page;
  };
  const LocaleCase locales[] = {{0x0409, 1252}, {0x040C, 1252}, {0x0411, 932},  {0x0804, 936},
                                {0x0404, 950},  {0x0412, 949},  {0x0419, 1251}, {0x0415, 1250}};
  for (const LocaleCase& c : locales) {
    desktop_.system.locale = c.locale;
    EXPECT_EQ(GetSystemDefaultLCID(), c.locale);
    EXPECT_EQ(GetACP(), c.code_page) << std::hex << c.locale;
  }
}

TEST(WindowsVersionText, OnlyMajorMinorAndBuildInTheirRangesParse) {
  EXPECT_TRUE(win32::parse_windows_version("4.10.2222"));
  EXPECT_TRUE(win32::parse_windows_version("4.00.950"));
  for (const char* bad : {"", "4.10", "4.10.", "4..2222", "4.10.2222.1", "4.10.32768", "256.0.1", "4.1x.2222", "-4.10.2"}) {
    EXPECT_FALSE(win32::parse_windows_version(bad)) << bad;
  }
}

class VersionBlockTest : public DesktopTest {
 protected:
  VersionBlockTest()
      : block_(win32::build_version_block("4.03.1212", {{"CompanyName", "Microsoft Corporation"},
                                                        {"ProductVersion", "4.03.1212"},
                                                        {"OriginalFilename", "USBD.SYS"}})) {
    // The block sits in the file's image on a 4-byte boundary, code on both sides.
    put("WINDOWS/SYSTEM/USBD.SYS", std::string("MZ\0\0code", 8) + block_ + "more code");
    put("WINDOWS/SYSTEM/PLAIN.SYS", "MZ no version block here VS_VERSION_INFO");
    put("WINDOWS/SYSTEM/CUT.SYS", std::string("MZ\0\0", 4) + block_.substr(0, block_.size() - 8));
  }

  // GetFileVersionInfoA into a buffer of exactly `size` bytes (so that a read past it shows).
  std::vector<std::uint8_t> copy_of(const char* file, DWORD size) {
    std::vector<std::uint8_t> data(size);
    EXPECT_TRUE(GetFileVersionInfoA(file, 0, size, data.data()));
    return data;
  }

  std::optional<std::string> text(const std::vector<std::uint8_t>& data, const char* path) {
    LPVOID value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(data.data(), path, &value, &length)) return std::nullopt;
    const std::string found(static_cast<const char*>(value));
    EXPECT_EQ(length, found.size() + 1) << path;
    return found;
  }

  std::string block_;
};

TEST_F(VersionBlockTest, TheFixedRecordTextsAndTranslationOfAFileAreFoundByPath) {
  DWORD handle = 7;
  const DWORD size = GetFileVersionInfoSizeA("C:\\WINDOWS\\SYSTEM\\USBD.SYS", &handle);
  EXPECT_EQ(size, block_.size());
  EXPECT_EQ(handle, 0u);
  const std::vector<std::uint8_t> data = copy_of("C:\\WINDOWS\\SYSTEM\\USBD.SYS", size);

  EXPECT_EQ(text(data, "\\StringFileInfo\\040904E4\\ProductVersion"), "4.03.1212");
  EXPECT_EQ(text(data, "\\stringfileinfo\\040904e4\\companyname"), "Microsoft Corporation");
  EXPECT_EQ(text(data, "\\StringFileInfo\\040904E4\\Comments"), std::nullopt);
  EXPECT_EQ(text(data, "\\StringFileInfo\\041104E4\\ProductVersion"), std::nullopt);

  LPVOID value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, value, sizeof fixed);
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed.dwProductVersionMS, 0x00040003u);
  EXPECT_EQ(fixed.dwProductVersionLS, 1212u << 16);
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);
  DWORD translation = 0;
  std::memcpy(&translation, value, 4);
  EXPECT_EQ(translation, 0x04E40409u);
}

TEST_F(VersionBlockTest, FilesWithoutAWholeBlockHaveNone) {
  struct Case {
    const char* file;
    DWORD error;
  };
  const Case cases[] = {
      {"C:\\WINDOWS\\SYSTEM\\PLAIN.SYS", ERROR_RESOURCE_DATA_NOT_FOUND},
      {"C:\\WINDOWS\\SYSTEM\\CUT.SYS", ERROR_RESOURCE_DATA_NOT_FOUND},  // its end is missing
      {"C:\\WINDOWS\\SYSTEM\\NONE.SYS", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    DWORD handle = 0;
    EXPECT_EQ(GetFileVersionInfoSizeA(c.file, &handle), 0u) << c.file;
    EXPECT_EQ(GetLastError(), c.error) << c.file;
    std::vector<std::uint8_t> data(64);
    EXPECT_FALSE(GetFileVersionInfoA(c.file, 0, 64, data.data())) << c.file;
  }
}

TEST_F(VersionBlockTest, ABlockCopiedShortOrLyingAboutItsLengthsIsNeverReadPastItsEnd) {
  const char* usbd = "C:\\WINDOWS\\SYSTEM\\USBD.SYS";
  const std::size_t product = block_.find("ProductVersion");
  ASSERT_NE(product, std::string::npos);
  // Copied up to the middle of the product version: the texts' node is cut, so none of it is
  // read; the fixed record before it is whole.
  const std::vector<std::uint8_t> short_copy = copy_of(usbd, static_cast<DWORD>(product + 20));
  EXPECT_EQ(text(short_copy, "\\StringFileInfo\\040904E4\\CompanyName"), std::nullopt);
  EXPECT_EQ(text(short_copy, "\\StringFileInfo\\040904E4\\ProductVersion"), std::nullopt);
  EXPECT_EQ(text(short_copy, "\\VarFileInfo\\Translation"), std::nullopt);
  LPVOID value = nullptr;
  UINT length = 0;
  EXPECT_TRUE(VerQueryValueA(short_copy.data(), "\\", &value, &length));
  EXPECT_FALSE(VerQueryValueA(copy_of(usbd, 40).data(), "\\", &value, &length));  // the fixed record cut
  std::vector<std::uint8_t> tiny(3);
  EXPECT_FALSE(GetFileVersionInfoA(usbd, 0, 3, tiny.data()));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  // The text table claims to run past the end of its parent; a text claims more than its node.
  std::vector<std::uint8_t> lying = copy_of(usbd, static_cast<DWORD>(block_.size()));
  const std::size_t table = block_.find("040904E4") - 4;
  lying[table] = 0xFF;
  lying[table + 1] = 0x7F;
  EXPECT_EQ(text(lying, "\\StringFileInfo\\040904E4\\ProductVersion"), std::nullopt);
  lying = copy_of(usbd, static_cast<DWORD>(block_.size()));
  lying[product - 2] = 0xF0;  // ProductVersion's value length
  EXPECT_EQ(text(lying, "\\StringFileInfo\\040904E4\\ProductVersion"), std::nullopt);
  EXPECT_EQ(text(lying, "\\StringFileInfo\\040904E4\\OriginalFilename"), "USBD.SYS");
}

TEST_F(DesktopTest, StringRoutinesCopyWithinTheirBoundsAndCompareInTheSystemsCodePage) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(lstrcpynA(buffer, "KRLLPT12", 5), buffer);
  EXPECT_STREQ(buffer, "KRLL");
  EXPECT_EQ(buffer[5], '#');
  EXPECT_STREQ(lstrcatA(lstrcpyA(buffer, "KRL"), "LPT1"), "KRLLPT1");
  EXPECT_EQ(lstrlenA(buffer), 7);
  EXPECT_EQ(lstrlenA(nullptr), 0);
  EXPECT_EQ(lstrcpyA(nullptr, "x"), nullptr);

  EXPECT_EQ(lstrcmpiA("KRLLPT1", "krllpt1"), 0);
  EXPECT_NE(lstrcmpA("KRLLPT1", "krllpt1"), 0);
  EXPECT_LT(lstrcmpiA("1111", "1214"), 0);
  EXPECT_GT(lstrcmpiA("950", "1214"), 0);  // text, not numbers
  EXPECT_EQ(lstrcmpiA("\xC9T\xC9", "\xE9t\xE9"), 0);  // accented Latin letters of code page 1252
  // The second byte of a double-byte character is no letter: ア (83 41) and ヂ (83 61) differ.
  const char* a = "\x83\x41";
  const char* di = "\x83\x61";
  EXPECT_EQ(lstrcmpiA(a, di), 0);  // on an English system these are two letters apart from case
  desktop_.system.locale = 0x0411;
  EXPECT_LT(lstrcmpiA(a, di), 0);
  EXPECT_EQ(lstrcmpiA("\x83\x41x", "\x83\x41X"), 0);
}

}  // namespace
