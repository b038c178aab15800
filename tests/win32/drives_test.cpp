/*
 * Tests how DOS paths resolve to full paths against a current directory, and which paths are
 * refused. The Files tests add files through the DesktopTest fixture's put(), then check
 * case-insensitive lookup and deletion, folder listing, the floppy drive with and without a disk,
 * and writing and reading text as lines, comma fields or fixed-size pieces. Relative names resolve
 * against C:\Program Files\BAYMATE. The TextSplit tests check split_fields and split_lines
 * directly.
 */
#include <string>
#include <vector>

#include "platform/win32/file_api.h"
#include "tests/win32/desktop_fixture.h"

namespace {

using win32::Drives;
using win32_test::DesktopTest;

TEST(DosPaths, FullPathsAgainstTheCurrentDirectory) {
  const char* cwd = "C:\\Program Files\\BAYMATE";
  struct Case {
    const char* path;
    const char* full;  // null: refused
  };
  // Forward slashes, doubled separators and "." are normalised, and a trailing separator is
  // dropped. ".." stops at the drive's root. Drive letters come back upper case, and "a:NAME"
  // resolves against A:'s root. D: and names holding '*', a second ':' or '"' are refused.
  const std::vector<Case> cases = {
      {"unins.dat", "C:\\Program Files\\BAYMATE\\unins.dat"},
      {"c:\\lnk.url", "C:\\lnk.url"},
      {"C:/WINDOWS//INF/./OTHER/", "C:\\WINDOWS\\INF\\OTHER"},
      {"\\WINDOWS\\..\\..\\..\\x", "C:\\x"},
      {"a:BAYMATE.EXE", "A:\\BAYMATE.EXE"},
      {"..\\..\\..", "C:\\"},
      {"D:\\x", nullptr},
      {"C:\\a*b", nullptr},
      {"C:\\a:b", nullptr},
      {"C:\\a\"b", nullptr},
  };
  for (const Case& c : cases) {
    const auto full = Drives::full_path(c.path, cwd);
    if (c.full == nullptr) {
      // full_path returns an empty optional for a refused path.
      EXPECT_FALSE(full) << c.path;
    } else {
      EXPECT_EQ(full.value_or("(none)"), c.full) << c.path;
    }
  }
}

class Files : public DesktopTest {};

TEST_F(Files, NamesMatchWithoutRegardToCase) {
  put("WINDOWS/INF/OTHER/KrlUsb.inf", "line\r\n");
  EXPECT_TRUE(FileExists("c:\\windows\\inf\\other\\KRLUSB.INF"));
  EXPECT_FALSE(FileExists("c:\\windows\\inf\\other"));  // a folder is no file
  std::vector<std::string> names;
  ASSERT_TRUE(ListFolder("C:\\WINDOWS\\inf\\OTHER\\", &names));
  EXPECT_EQ(names, std::vector<std::string>{"KrlUsb.inf"});
  EXPECT_TRUE(DeleteFileA("C:\\WINDOWS\\INF\\OTHER\\KRLUSB.inf"));
  // The file is already gone, so a second delete fails.
  EXPECT_FALSE(DeleteFileA("C:\\WINDOWS\\INF\\OTHER\\KRLUSB.inf"));
}

TEST_F(Files, ListingGivesFilesOnlyInAlphabeticalOrder) {
  put("F/b.INF", "");
  put("F/A.inf", "");
  put("F/sub/c.inf", "");
  std::vector<std::string> names;
  ASSERT_TRUE(ListFolder("C:\\F", &names));
  // The file in sub is left out. "A.inf" sorts before "b.INF", so the order ignores case.
  EXPECT_EQ(names, (std::vector<std::string>{"A.inf", "b.INF"}));
  EXPECT_FALSE(ListFolder("C:\\none", &names));
  // A failed listing leaves the vector empty, even though it held two names before.
  EXPECT_TRUE(names.empty());
}

TEST_F(Files, TheFloppyDriveHoldsFilesOnlyWithADiskIn) {
  drives_.insert_floppy();
  ASSERT_TRUE(WriteTextFile("A:\\BAYMATE.EXE", "MZ"));
  EXPECT_TRUE(FileExists("a:\\baymate.exe"));
  drives_.eject_floppy();
  EXPECT_FALSE(FileExists("a:\\baymate.exe"));
  // Once the disk is ejected, writing fails too, not only lookups.
  EXPECT_FALSE(WriteTextFile("A:\\X.TXT", "x"));
}

TEST_F(Files, WritingNeedsTheFolderAndReadsBackInLinesFieldsAndPieces) {
  EXPECT_FALSE(WriteTextFile("C:\\NOFOLDER\\x.txt", "x"));
  ASSERT_TRUE(WriteTextFile("data.txt", "\"a, b\",c\r\nd"));  // relative: the current directory
  std::vector<std::string> out;
  ASSERT_TRUE(ReadFileLines("C:\\PROGRAM FILES\\BAYMATE\\DATA.TXT", &out));
  EXPECT_EQ(out, (std::vector<std::string>{"\"a, b\",c", "d"}));
  ASSERT_TRUE(ReadFileFields("data.txt", &out));
  EXPECT_EQ(out, (std::vector<std::string>{"a, b", "c", "d"}));
  ASSERT_TRUE(ReadFilePieces("data.txt", 4, &out));
  // The 11 bytes split into 4-byte pieces: two full pieces, then the 3 left over, with the CR LF
  // kept.
  EXPECT_EQ(out, (std::vector<std::string>{"\"a, ", "b\",c", "\r\nd"}));
  EXPECT_FALSE(ReadFileLines("missing.txt", &out));
  EXPECT_TRUE(out.empty());
}

TEST(TextSplit, FieldsAsTheRuntimeReadsThem) {
  struct Case {
    const char* text;
    std::vector<std::string> fields;
  };
  // Cases: empty text gives no fields. Spaces around an unquoted field are trimmed. Text after a
  // closing quote, up to the comma, is dropped. An empty field between commas and a blank line
  // each give "". A final newline adds no field. An unclosed quote takes the rest of the text.
  const std::vector<Case> cases = {
      {"", {}},
      {"a,b", {"a", "b"}},
      {"  bare word  ,\"quoted, with comma\"\r\n0", {"bare word", "quoted, with comma", "0"}},
      {"\"x\" junk,y", {"x", "y"}},
      {"a,,b\n", {"a", "", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"\"unclosed", {"unclosed"}},
  };
  for (const Case& c : cases) EXPECT_EQ(win32::split_fields(c.text), c.fields) << c.text;
}

TEST(TextSplit, LinesEndAtCrLfLfOrCr) {
  EXPECT_EQ(win32::split_lines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  // A trailing newline adds no empty line, but a blank line in the middle does.
  EXPECT_EQ(win32::split_lines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(win32::split_lines("").empty());
}

}  // namespace
