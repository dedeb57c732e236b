/*
 * Tests the console protocol helpers: number and text values, splitting text into lines, picking a
 * code page from "Encode=" values, decoding output bytes, and LineAssembler, which joins reads
 * into whole lines and cuts overlong ones.
 */
#include "src/install/console_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/install/console_reader.h"
#include "src/install/tests/install_test_support.h"

namespace {

using namespace console_protocol;
using install_test::ScopedLocale;

TEST(ConsoleProtocolTest, NumbersAreReadAsTheCFormatsReadThemInEveryLocale) {
  struct Case {
    std::wstring text;
    double as_double;
    std::int32_t as_int;
  };
  // Reading skips leading blanks and stops at the first unfit character, so "0x10" is 16.0 as a
  // double but 0 as an int, and "1e3" is 1. As an int, 4294967295 gives -1 and 4294967296 gives 0.
  const std::vector<Case> cases = {
      {L"42.5", 42.5, 42},
      {L"  7", 7.0, 7},
      {L"-1", -1.0, -1},
      {L"12abc", 12.0, 12},
      {L"abc", 0.0, 0},
      {L"", 0.0, 0},
      {L"0x10", 16.0, 0},
      {L"1e3", 1000.0, 1},
      {L"4294967295", 4294967295.0, -1},
      {L"4294967296", 4294967296.0, 0},
      {L"99999999999999999999", 1e20, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.text));
    EXPECT_EQ(DoubleValue(c.text), c.as_double);
    EXPECT_EQ(IntValue(c.text), c.as_int);
  }
}

TEST(ConsoleProtocolTest, TextValuesFollowThe772CharacterBuffer) {
  // 771 characters are kept whole, while 772 leave no room for the terminator and yield an empty
  // text. A NUL ends the value early.
  EXPECT_EQ(TextValue(std::wstring(771, L'x')), std::wstring(771, L'x'));
  EXPECT_EQ(TextValue(std::wstring(772, L'x')), L"");
  EXPECT_EQ(TextValue(L""), L"");
  EXPECT_EQ(TextValue(L"a b\r"), L"a b\r") << "a carriage return stays part of the value";
  EXPECT_EQ(TextValue(std::wstring(L"ab\0cd", 5)), L"ab");
}

TEST(ConsoleProtocolTest, LinesSplitAtLineFeedsOnly) {
  // Only '\n' splits: the '\r' of a CRLF stays in its line, an empty line between two line feeds
  // is kept, and trailing text without a line feed is a last line.
  const std::vector<std::wstring_view> lines = SplitLines(L"a\r\n\nb\nc");
  EXPECT_EQ(lines, (std::vector<std::wstring_view>{L"a\r", L"", L"b", L"c"}));
  EXPECT_TRUE(SplitLines(L"").empty());
}

TEST(ConsoleProtocolTest, PackageEncodeValues) {
  struct Case {
    std::wstring value;
    std::int32_t code_page;
  };
  // Only the exact "UTF8" and "ACP" are names; otherwise a leading number is read ("936abc" is
  // 936). A negative, zero, too large or unknown number gives 0.
  const std::vector<Case> cases = {
      {L"UTF8", 65001},
      {L"ACP", 0},
      {L"936", 936},
      {L"936abc", 936},
      {L"1252", 1252},
      {L"65001", 65001},
      {L"utf8", 0},
      {L"abc", 0},
      {L"-5", 0},
      {L"0", 0},
      {L"99999999999", 0},
      // A number that names no code page this system can decode.
      {L"12345", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PackageCodePage(c.value), c.code_page) << platform::WideToUtf8(c.value);
  }
  EXPECT_EQ(UninstallerCodePage(L"UTF8"), 65001);
  for (const wchar_t* other : {L"ACP", L"936", L"65001", L"utf8", L""}) EXPECT_EQ(UninstallerCodePage(other), 0);
}

TEST(ConsoleProtocolTest, DecodingKeepsEveryLineOfAChunkWithABadCharacter) {
  ScopedLocale locale("C.UTF-8");
  EXPECT_EQ(DecodeOutput("State=Success\n", 0), L"State=Success\n");
  EXPECT_EQ(DecodeOutput("InstPath=\xD6\xD0\xCE\xC4\n", 936), L"InstPath=中文\n");
  EXPECT_EQ(DecodeOutput("Message=\xE4\xB8\xAD\n", 65001), L"Message=中\n");
  // A stray byte and a character cut off at the end: each bad byte is one U+FFFD and
  // the lines around them survive.
  EXPECT_EQ(DecodeOutput("Message=a\xFF"
                         "b\nState=Fail\n",
                         65001),
            L"Message=a\uFFFDb\nState=Fail\n");
  // Each of the two bytes left of a cut-off three-byte character becomes one U+FFFD, and the
  // verdict line before them stays intact.
  EXPECT_EQ(DecodeOutput("State=Fail\nMessage=\xE4\xB8", 65001), L"State=Fail\nMessage=\uFFFD\uFFFD");
  EXPECT_EQ(DecodeOutput("", 65001), L"");
  // Under the C locale the ANSI code page is ASCII.
  ScopedLocale ascii("C");
  EXPECT_EQ(DecodeOutput("Message=\xC3\xA9\nState=Success\n", 0), L"Message=\uFFFD\uFFFD\nState=Success\n");
  EXPECT_EQ(DecodeOutput("State=Success\n", 12345), L"State=Success\n") << "unknown code page: ANSI";
}

TEST(ConsoleProtocolTest, AStatefulCodePageGivesUpItsLastCharacterAtTheEndOfEachChunk) {
  // Code page 1258 holds a letter back until it knows that no combining mark follows.
  struct Case {
    const char* name;
    std::string bytes;
    std::wstring text;
  };
  const std::vector<Case> cases = {
      {"verdict without a line feed", "State=Fail", L"State=Fail"},
      {"one letter", "a", L"a"},
      {"letter and combining acute accent", "a\xEC", L"\u00E1"},
      {"letter before a byte the code page lacks", "Fa\x81il", L"Fa\uFFFDil"},
      {"line feed last", "State=Fail\n", L"State=Fail\n"},
  };
  for (const Case& c : cases) {
    // Each chunk is decoded on its own, so a letter held back for a possible mark is still emitted
    // at the chunk's end.
    EXPECT_EQ(DecodeOutput(c.bytes, 1258), c.text) << c.name;
  }
}

TEST(LineAssemblerTest, HandsOnWholeLinesOnly) {
  LineAssembler lines;
  EXPECT_EQ(lines.Append("Progress=4"), "");
  EXPECT_EQ(lines.Append("2.5\nState=Su"), "Progress=42.5\n");
  EXPECT_EQ(lines.Append("ccess\nA\nB"), "State=Success\nA\n");
  // Flush hands on the unterminated rest once, so a second Flush has nothing left.
  EXPECT_EQ(lines.Flush(), "B");
  EXPECT_EQ(lines.Flush(), "");
}

TEST(LineAssemblerTest, CutsOverlongLinesAndDropsTheirRest) {
  LineAssembler lines;
  const std::string head = "Error=" + std::string(kLineLimit, 'x');
  EXPECT_EQ(lines.Append(head.substr(0, 3000)), "");
  // Once the buffered line reaches kLineLimit characters, the first kLineLimit are handed on with
  // a line feed added. The rest of that line is dropped up to its line feed.
  EXPECT_EQ(lines.Append(head.substr(3000)), head.substr(0, kLineLimit) + "\n");
  EXPECT_EQ(lines.Append("rest of the long line\nState=Fail\n"), "State=Fail\n");

  LineAssembler whole;
  EXPECT_EQ(whole.Append(std::string(kLineLimit + 10, 'y') + "\nok\n"), std::string(kLineLimit, 'y') + "\nok\n");
}

}  // namespace
