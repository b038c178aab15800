/*
 * Tests DbgPrint and the kernel runtime helpers of the KernelTest fixture. DbgPrint formats like
 * printf into the debug log k.log(), but prints pointer arguments as numbers given out in print
 * order instead of host addresses, so the text is the same on every run. Further cases cover the
 * log's kept window and line numbering, listeners, joining partial prints into one line, and
 * ASSERT in the verifier's Record mode. The last case checks _itoa and the Rtl string routines,
 * including that freeing returns pool blocks.
 */
#include <cstring>

#include "tests/kernel/kernel_fixture.h"

namespace {

// Every format ends in "\n", so each call completes the line read back. Conversions are as in C:
// %u of -1 is 4294967295, %hx and %hhx cut 0x12345 and 0x1ff to 2345 and ff, %.0d of 0 prints
// nothing, and a null %s prints "(null)".
TEST_F(KernelTest, DbgPrintFormatsLikePrintf) {
  struct Case {
    const char* expected;
    void (*print)();
  };
  const Case cases[] = {
      {"-42|   42|42   |00042", [] { DbgPrint("%d|%5d|%-5d|%05d\n", -42, 42, 42, 42); }},
      {"ff FF 0xff 0XFF 000000ff 0", [] { DbgPrint("%x %X %#x %#X %08x %#x\n", 255, 255, 255, 255, 255, 0); }},
      {"c0000120 0XC0000001", [] { DbgPrint("%x %#X\n", STATUS_CANCELLED, STATUS_UNSUCCESSFUL); }},
      {"4294967295 -5 123456789", [] { DbgPrint("%u %lld %llx\n", -1, -5LL, 0x123456789ULL); }},
      {"+5  5 007 000000ab |", [] { DbgPrint("%+d % d %3.3d %8.8x |%.0d\n", 5, 5, 7, 0xab, 0); }},
      {"abc|ab|   ab|(null)", [] { DbgPrint("%s|%.2s|%5s|%s\n", "abc", "abc", "ab", static_cast<const char*>(nullptr)); }},
      {"ok 10 010 2345 ff", [] { DbgPrint("%c%c %o %#o %hx %hhx\n", 'o', 'k', 8, 8, 0x12345, 0x1ff); }},
      {"100% [   7] [7   ] 2.50", [] { DbgPrint("100%% [%*d] [%-*d] %.2f\n", 4, 7, 4, 7, 2.5); }},
      {"bc=0x12 len 3", [] { DbgPrint("bc=0x%x len %d\n", static_cast<UCHAR>(0x12), static_cast<USHORT>(3)); }},
  };
  for (const Case& c : cases) {
    c.print();
    EXPECT_EQ(k.log().lines().back(), c.expected);
  }
}

// Each new pointer gets the next number, stepping by 0x10 from 81000010. A pointer printed again
// keeps its number in %x, %X or %p, and null prints 0.
TEST_F(KernelTest, DbgPrintShowsPointersAsStableNumbers) {
  int a = 0;
  int b = 0;
  void* heap = &b;
  DbgPrint("%x %x %x %p %X %x\n", &a, heap, &a, heap, &a, static_cast<void*>(nullptr));
  EXPECT_EQ(k.log().lines().back(), "81000010 81000020 81000010 81000020 81000010 0");
  const char* text = "text";
  // A pointer given to %s is printed as text and not numbered, so the same pointer's first %x
  // takes the next number, 81000030.
  DbgPrint("%s at %x\n", text, text);
  EXPECT_EQ(k.log().lines().back(), "text at 81000030");
}

// Whether the host allocator gives a freed block's address out again differs between builds (the
// sanitizer's allocator never does at once): a new block always prints as a new pointer.
TEST_F(KernelTest, ReallocatedPoolBlockPrintsAsANewPointer) {
  void* first = ExAllocatePoolWithTag(NonPagedPool, 64, POOL_TAG("Test"));
  // A pointer 8 bytes into a block gets its own number, not the block's number plus 8.
  DbgPrint("%x %x\n", first, static_cast<char*>(first) + 8);
  ExFreePool(first);
  void* second = ExAllocatePoolWithTag(NonPagedPool, 64, POOL_TAG("Test"));
  DbgPrint("%x %x\n", second, static_cast<char*>(second) + 8);
  ExFreePool(second);
  const auto& lines = k.log().lines();
  // Allocating and freeing print nothing, so the only lines are these two.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "81000010 81000020");
  EXPECT_EQ(lines[1], "81000030 81000040");
}

// A long run keeps only the most recent lines, yet numbers every line and tells each listener.
TEST_F(KernelTest, DebugLogKeepsARecentWindowAndNumbersEveryLine) {
  std::size_t heard = 0;
  // keep_at_most bounds only the kept lines. The test allows anywhere from 4 to 8 kept lines,
  // while size() counts every line ever printed.
  k.log().add_listener([&](std::string_view) { ++heard; });
  k.log().keep_at_most(4);
  const std::size_t before = k.log().size();
  for (int i = 0; i < 100; ++i) DbgPrint("line %d\n", i);
  EXPECT_EQ(heard, 100u);
  EXPECT_EQ(k.log().size(), before + 100);
  EXPECT_GE(k.log().lines().size(), 4u);
  EXPECT_LE(k.log().lines().size(), 8u);
  EXPECT_EQ(k.log().lines().back(), "line 99");
  // first_kept() is the number of the oldest kept line, so it plus the kept count equals size().
  // find() answers with a line number counted from the start of the log, or npos for a line no
  // longer kept.
  EXPECT_EQ(k.log().first_kept() + k.log().lines().size(), k.log().size());
  EXPECT_EQ(k.log().find("line 99"), before + 99);
  EXPECT_EQ(k.log().find("line 96", before), before + 96);
  EXPECT_EQ(k.log().find("line 3"), kernel::DebugLog::npos);  // forgotten
}

// "\r" right after a finished line adds no empty line. "half" has no line end, so it is not
// counted until flush() ends it and the listener hears it.
TEST_F(KernelTest, DebugLogJoinsThreePrintMessagesIntoOneLine) {
  std::vector<std::string> heard;
  k.log().add_listener([&](std::string_view line) { heard.emplace_back(line); });
  const std::size_t before = k.log().size();
  DbgPrint("KRLUSB.SYS: ");
  DbgPrint("Enter %s %d\n", "NC_Dispatch", 1);
  DbgPrint("\r");
  DbgPrint("half");
  EXPECT_EQ(k.log().size(), before + 1);
  k.log().flush();
  EXPECT_EQ(heard, (std::vector<std::string>{"KRLUSB.SYS: Enter NC_Dispatch 1", "half"}));
  // find() matches part of a line, and its second argument is the first line number searched.
  EXPECT_EQ(k.log().find("Enter"), before);
  EXPECT_EQ(k.log().find("Enter", before + 1), kernel::DebugLog::npos);

  // In Record mode a failed ASSERT writes "*** Assertion failed:" with the expression text to the
  // log and trips the Assertion check instead of stopping.
  k.verifier().set_mode(kernel::Verifier::Mode::Record);
  ASSERT(before == 12345);
  EXPECT_TRUE(k.log().contains("*** Assertion failed: before == 12345"));
  EXPECT_TRUE(k.verifier().tripped(kernel::Check::Assertion));
}

TEST_F(KernelTest, RuntimeStringsAndNumbers) {
  struct Itoa {
    int value;
    int radix;
    const char* text;
  };
  // Negative values print with a minus sign in radix 10, but as their 32-bit pattern in radix 16.
  for (const Itoa& c : {Itoa{0x12, 16, "12"}, Itoa{-5, 10, "-5"}, Itoa{255, 2, "11111111"}, Itoa{-1, 16, "ffffffff"},
                        Itoa{0, 10, "0"}}) {
    char buffer[40];
    EXPECT_STREQ(_itoa(c.value, buffer, c.radix), c.text);
  }

  run([&] {
    const auto baseline = k.pool_stats().blocks;
    ANSI_STRING ansi;
    RtlInitAnsiString(&ansi, "\\Device\\COMPORT001");
    UNICODE_STRING wide{};
    // Passing TRUE makes the routine allocate the buffer from pool. The 18 characters of the name
    // take 36 bytes, since Length counts bytes.
    ASSERT_EQ(RtlAnsiStringToUnicodeString(&wide, &ansi, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(wide.Length, 36);
    UNICODE_STRING same;
    RtlInitUnicodeString(&same, u"\\device\\comport001");
    EXPECT_EQ(RtlCompareUnicodeString(&wide, &same, TRUE), 0);
    EXPECT_NE(RtlCompareUnicodeString(&wide, &same, FALSE), 0);

    WCHAR small[4];
    // The target holds at most 8 bytes, so the copy keeps the first four characters and sets
    // Length to 8.
    UNICODE_STRING copy{0, sizeof small, small};
    RtlCopyUnicodeString(&copy, &wide);
    EXPECT_EQ(copy.Length, sizeof small);
    EXPECT_EQ(std::u16string(small, 4), u"\\Dev");

    // Freeing clears Buffer and gives the one pool block back, so the count returns to baseline.
    RtlFreeUnicodeString(&wide);
    EXPECT_EQ(wide.Buffer, nullptr);
    EXPECT_EQ(k.pool_stats().blocks, baseline);
  });
}

}  // namespace
