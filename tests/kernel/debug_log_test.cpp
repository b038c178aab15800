// The log keeps prints unformatted until read: what a reader sees must not depend on when it reads.
#include <cstring>

#include "tests/kernel/kernel_fixture.h"

namespace {

// Lines are counted as they are printed, from the format and the strings and characters printed.
TEST_F(KernelTest, DebugLogCountsLinesBeforeFormattingThem) {
  // A line end with nothing pending makes no empty line. That is why the "\r" after a finished
  // line, and the lone "\n" of the padding case, add nothing. A "\r" or "\n" inside a %s or %c
  // argument ends a line just as one in the format does.
  struct Case {
    const char* name;
    void (*print)();
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"three prints",
       [] {
         DbgPrint("P: ");
         DbgPrint("m %d\n", 1);
         DbgPrint("\r");
       },
       {"P: m 1"}},
      {"line ends inside a string", [] { DbgPrint("<%s>\n", "a\r\nb"); }, {"<a", "b>"}},
      {"a character ends a line", [] { DbgPrint("x%cy%c", '\r', '\n'); }, {"x", "y"}},
      {"padding is text", [] { DbgPrint("%3s%-2s", "\n", "\n"); }, {"  "}},
      {"a zero with precision 0 is no text", [] { DbgPrint("%.0d\r%.0x%5.0d\n", 0, 0, 0); }, {"     "}},
      {"a number is text", [] { DbgPrint("%.0d\n", 7); }, {"7"}},
      {"an unknown conversion prints itself", [] { DbgPrint("%\n%5\rq"); }, {"%", "%"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Text left pending by the previous case, such as a trailing space or "q", is ended here so it
    // is counted before `before` is read.
    k.log().flush();
    const std::size_t before = k.log().size();
    c.print();
    const std::size_t counted = k.log().size();
    EXPECT_EQ(counted - before, c.lines.size());
    const auto& lines = k.log().lines();
    // Compares only the newest lines, as many as this case counted.
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(counted - before), lines.end()),
              c.lines);
    // Reading the lines must not change the count taken before they were formatted.
    EXPECT_EQ(k.log().size(), counted);
    EXPECT_EQ(k.log().first_kept() + lines.size(), counted);
  }
}

TEST_F(KernelTest, DebugLogCopiesPrintedStringsAtOnce) {
  char buffer[16];
  std::strcpy(buffer, "first");
  // The %s arguments are copied when printed, so overwriting the buffer afterwards does not change
  // these lines.
  DbgPrint("[%s|%.3s]\n", buffer, buffer);
  std::strcpy(buffer, "\nsecond");
  // The leading "\n" ends nothing because no text is pending. "second" stays pending and is not a
  // kept line until flush().
  DbgPrint("%s", buffer);
  std::memset(buffer, 'Z', sizeof buffer);
  EXPECT_EQ(k.log().lines(), (std::vector<std::string>{"[first|fir]"}));
  k.log().flush();
  EXPECT_EQ(k.log().lines().back(), "second");
}

// Pointers are numbered in print order, also in lines nobody read before they were forgotten.
TEST_F(KernelTest, DebugLogNumbersPointersInForgottenLines) {
  // A window of one line forgets the older lines at once.
  int objects[5] = {};
  k.log().keep_at_most(1);
  for (int i = 0; i < 4; ++i) DbgPrint("%p\n", &objects[i]);
  // objects[4] takes the next number, 81000050, and objects[1] keeps 81000020 from its forgotten
  // line. That is why the line holding 81000010 can no longer be found.
  DbgPrint("%x %x\n", &objects[4], &objects[1]);
  EXPECT_EQ(k.log().size(), 5u);
  EXPECT_EQ(k.log().find("81000010"), kernel::DebugLog::npos);
  EXPECT_EQ(k.log().lines().back(), "81000050 81000020");
}

TEST_F(KernelTest, DebugLogListenerAddedMidwayHearsOnlyLaterLines) {
  DbgPrint("before\n");
  // "open " is still pending when the listener is added, so the listener hears the line it ends,
  // but not "before".
  DbgPrint("open ");
  std::vector<std::string> heard;
  k.log().add_listener([&](std::string_view line) { heard.emplace_back(line); });
  EXPECT_TRUE(heard.empty());
  DbgPrint("%s\nafter %d\n", "line", 2);
  EXPECT_EQ(heard, (std::vector<std::string>{"open line", "after 2"}));
  EXPECT_EQ(k.log().lines(), (std::vector<std::string>{"before", "open line", "after 2"}));
}

}  // namespace
