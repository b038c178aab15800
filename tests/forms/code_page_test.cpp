/*
 * Checks to_utf8, which converts text in a named code page to UTF-8, and code_page_of_charset,
 * which picks a code page for a character set. Each byte the code page leaves undefined becomes
 * one '?', and so does a multibyte sequence cut off at the end. Empty input stays empty, and an
 * unknown code page name throws invalid_argument.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/forms/code_page.h"
#include "platform/forms/design.h"

namespace forms {
namespace {

TEST(CodePage, TextsOfTheMachineBecomeUtf8) {
  EXPECT_EQ(to_utf8("Caf\xE9 \x80 5", kWesternCodePage), "Caf\u00E9 \u20AC 5");
  EXPECT_EQ(to_utf8("\xA4\xA4\xA4\xE5 USB", kBig5CodePage), "\u4E2D\u6587 USB");
  EXPECT_EQ(to_utf8("", kBig5CodePage), "");
}

TEST(CodePage, UndefinedOrCutOffSequencesBecomeAQuestionMarkEach) {
  // The literal is split so that "b" is not read as part of the hex escape.
  EXPECT_EQ(to_utf8("a\x81" "b", kWesternCodePage), "a?b");  // 0x81 is not in Windows-1252
  EXPECT_EQ(to_utf8("\xA4\xA4\xA4", kBig5CodePage), "\u4E2D?");  // the second character cut off
  EXPECT_THROW(to_utf8("a", "NO-SUCH-CODE-PAGE"), std::invalid_argument);
}

TEST(CodePage, TheBig5CharacterSetChoosesBig5AndEveryOtherTheMachines) {
  // EXPECT_STREQ compares contents, since the function returns C strings.
  EXPECT_STREQ(code_page_of_charset(kChineseBig5Charset, kWesternCodePage), kBig5CodePage);
  EXPECT_STREQ(code_page_of_charset(kAnsiCharset, kWesternCodePage), kWesternCodePage);
}

}  // namespace
}  // namespace forms
