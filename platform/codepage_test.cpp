/*
 * Table-driven tests of the code-page functions. Strict conversions must round-trip valid text and
 * give an empty result for any text they cannot convert whole. The lenient decoder must turn each
 * bad byte into one U+FFFD and keep the rest. Further tests cover output-buffer growth, calls from
 * several threads, code page 0 following setlocale, which code pages the system knows, and UTF-16
 * with surrogate pairs.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <clocale>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

// One row of the wide-to-narrow table; the instantiation's lambda uses name as the test name
// suffix.
struct NarrowCase {
  const char* name;
  std::wstring wide;
  unsigned code_page;
  std::string narrow;  // empty: the conversion must fail
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const NarrowCase& c, std::ostream* out) { *out << c.name; }

// Wide to narrow in both directions where the narrow side is valid.
class WideToNarrowTest : public ::testing::TestWithParam<NarrowCase> {};

// The reverse conversion runs only when narrow is set, since an empty expectation marks a case
// with nothing to decode.
TEST_P(WideToNarrowTest, ConvertsOrFails) {
  const NarrowCase& c = GetParam();
  EXPECT_EQ(WideToMultiByte(c.wide, c.code_page), c.narrow);
  if (!c.narrow.empty()) {
    EXPECT_EQ(MultiByteToWide(c.narrow, c.code_page), c.wide);
  }
}

// Rows cover UTF-8, GBK (936) and 1252 round trips, a four-byte UTF-8 character, characters the
// target code page lacks, an unknown code page and empty input. Rows with an empty narrow side
// expect an empty result. A literal is split where a letter that is also a hex digit follows an
// escape, since "\xD0b" would read as a single escape.
INSTANTIATE_TEST_SUITE_P(Table, WideToNarrowTest,
                         ::testing::Values(NarrowCase{"AsciiUtf8", L"setup.exe /S", kCodePageUtf8, "setup.exe /S"},
                                           NarrowCase{"ChineseUtf8", L"立即安装", kCodePageUtf8,
                                                      "\xE7\xAB\x8B\xE5\x8D\xB3\xE5\xAE\x89\xE8\xA3\x85"},
                                           NarrowCase{"ChineseGbk", L"中文", 936, "\xD6\xD0\xCE\xC4"},
                                           NarrowCase{"MixedGbk", L"a中b", 936,
                                                      "a\xD6\xD0"
                                                      "b"},
                                           NarrowCase{"Western1252", L"caf\u00E9 \u20AC", 1252, "caf\xE9 \x80"},
                                           NarrowCase{"AstralUtf8", L"\U0001F600", kCodePageUtf8, "\xF0\x9F\x98\x80"},
                                           NarrowCase{"ThaiNotInGbk", L"a\u0E01", 936, ""},
                                           NarrowCase{"ChineseNotInCp1252", L"x中", 1252, ""},
                                           NarrowCase{"NonAsciiNotInCp437", L"\u0100", 437, ""},
                                           NarrowCase{"UnknownCodePage", L"abc", 12345, ""},
                                           NarrowCase{"Empty", L"", 936, ""}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct InvalidNarrowCase {
  const char* name;
  std::string narrow;
  unsigned code_page;
};

void PrintTo(const InvalidNarrowCase& c, std::ostream* out) { *out << c.name; }

class InvalidNarrowTest : public ::testing::TestWithParam<InvalidNarrowCase> {};

// For UTF-8 rows Utf8ToWide is checked as well, because it must reject the same bytes.
TEST_P(InvalidNarrowTest, YieldsEmpty) {
  const InvalidNarrowCase& c = GetParam();
  EXPECT_EQ(MultiByteToWide(c.narrow, c.code_page), L"");
  if (c.code_page == kCodePageUtf8) {
    EXPECT_EQ(Utf8ToWide(c.narrow), L"");
  }
}

// Each row is invalid in its code page: stray or cut-off bytes, an overlong form, an encoded
// surrogate, values above U+10FFFF, a GBK lead byte with no second byte, and an unknown code page.
// The strict decoder rejects values above U+10FFFF even when glibc accepts the old six-byte form.
INSTANTIATE_TEST_SUITE_P(Table, InvalidNarrowTest,
                         ::testing::Values(InvalidNarrowCase{"StrayContinuation",
                                                             "ab\x80"
                                                             "cd",
                                                             kCodePageUtf8},
                                           InvalidNarrowCase{"TruncatedSequence", "ab\xE4\xB8", kCodePageUtf8},
                                           InvalidNarrowCase{"Overlong", "\xC0\xAF", kCodePageUtf8},
                                           InvalidNarrowCase{"EncodedSurrogate", "\xED\xA0\x80", kCodePageUtf8},
                                           InvalidNarrowCase{"BeyondLastCodePoint", "\xF4\x90\x80\x80", kCodePageUtf8},
                                           InvalidNarrowCase{"OldSixByteForm", "\xFC\x84\x80\x80\x80\x80",
                                                             kCodePageUtf8},
                                           InvalidNarrowCase{"Latin1AsUtf8", "caf\xE9", kCodePageUtf8},
                                           InvalidNarrowCase{"GbkLeadByteAtEnd", "a\xD6", 936},
                                           InvalidNarrowCase{"UnknownCodePage", "abc", 12345}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The empty inputs giving empty outputs here count as success, not failure.
TEST(CodePageTest, Utf8ShorthandsMatchCodePage65001) {
  const std::wstring text = L"Quillmark 安装 \U0001F600";
  const std::string utf8 = WideToUtf8(text);
  EXPECT_EQ(utf8, WideToMultiByte(text, kCodePageUtf8));
  EXPECT_EQ(Utf8ToWide(utf8), text);
  EXPECT_EQ(WideToUtf8(L""), "");
  EXPECT_EQ(Utf8ToWide(""), L"");
}

TEST(CodePageTest, LongTextGrowsTheOutputBuffer) {
  // Every character takes three UTF-8 bytes from four wide bytes, and GBK output
  // in a long run exercises repeated E2BIG growth from the other direction.
  std::wstring text;
  for (int i = 0; i < 20000; ++i) text += (i % 7 == 0) ? L'x' : L'中';
  const std::string utf8 = WideToUtf8(text);
  EXPECT_EQ(Utf8ToWide(utf8), text);
  const std::string gbk = WideToMultiByte(text, 936);
  // The GBK text has 2858 x bytes and 17142 two-byte characters, 37142 bytes in all. Decoding
  // starts with 37142 * 2 / 4 + 8 = 18579 wide slots for 20000 characters, so E2BIG must grow the
  // buffer at least once.
  EXPECT_EQ(MultiByteToWide(gbk, 936), text);
}

TEST(CodePageTest, ConversionsAreReentrantAcrossThreads) {
  std::vector<std::thread> threads;
  // Keeps one counter per thread, so no two threads write the same element.
  std::vector<int> failures(4, 0);
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      const std::wstring text = L"线程 " + std::to_wstring(t);
      for (int i = 0; i < 500; ++i) {
        if (MultiByteToWide(WideToMultiByte(text, 936), 936) != text) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// Code page 0 follows the process locale; the fixture puts the locale back.
class AnsiCodePageTest : public ::testing::Test {
 protected:
  // The name setlocale returns is copied at once, since the next setlocale call may overwrite it.
  void SetUp() override { saved_ = std::setlocale(LC_ALL, nullptr); }
  void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

 private:
  std::string saved_;
};

TEST_F(AnsiCodePageTest, FollowsSetlocale) {
  // If the locale cannot be set, the checks below would test the old locale, so the test stops.
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  EXPECT_EQ(WideToMultiByte(L"plain", kCodePageAnsi), "plain");
  EXPECT_EQ(WideToMultiByte(L"中", kCodePageAnsi), "") << "the C locale is ASCII";
  // Under ASCII the high bytes are invalid, so the strict decode fails.
  EXPECT_EQ(MultiByteToWide("\xE4\xB8\xAD", kCodePageAnsi), L"");

  // Under C.UTF-8 the same code page 0 reads and writes UTF-8 without any change in the call.
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  EXPECT_EQ(WideToMultiByte(L"中", kCodePageAnsi), "\xE4\xB8\xAD");
  EXPECT_EQ(MultiByteToWide("\xE4\xB8\xAD", kCodePageAnsi), L"中");
}

// Lenient decoding: every byte that starts no valid character is one U+FFFD and the
// text around it survives; the strict conversion fails on the same input.
TEST(LenientDecodeTest, ReplacesEachBadByteAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string bytes;
    unsigned code_page;
    std::wstring text;
  };
  // A bad or cut-off sequence gives one U+FFFD per byte, so "x\xE4\xB8" gives two, one for each
  // leftover byte. Forms above U+10FFFF and the old five- and six-byte forms also give one per
  // byte, so the five-byte form gives five. Under 1258 the mark byte after a combines with it into
  // U+00E1.
  const std::vector<Case> cases = {
      {"valid UTF-8", "a\xE4\xB8\xAD", kCodePageUtf8, L"a中"},
      {"stray byte",
       "a\xFF"
       "b",
       kCodePageUtf8, L"a\uFFFDb"},
      {"cut off at the end", "x\xE4\xB8", kCodePageUtf8, L"x\uFFFD\uFFFD"},
      {"lead byte before a plain letter",
       "\xE4"
       "a",
       kCodePageUtf8, L"\uFFFDa"},
      {"overlong form", "\xC0\x80z", kCodePageUtf8, L"\uFFFD\uFFFDz"},
      {"UTF-16 surrogate", "\xED\xA0\x80", kCodePageUtf8, L"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", kCodePageUtf8, L"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"old five-byte form", "<\xF8\x88\x80\x80\x80>", kCodePageUtf8, L"<\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD>"},
      {"old six-byte form", "\xFC\x84\x80\x80\x80\x80", kCodePageUtf8, std::wstring(6, L'\uFFFD')},
      {"four bytes", "\xF0\x9F\x98\x80", kCodePageUtf8, L"\U0001F600"},
      {"GBK", "\xD6\xD0\xCE\xC4", 936, L"中文"},
      {"GBK with half a character", "\xD6\xD0\xCE", 936, L"中\uFFFD"},
      {"stateful code page keeps its last letter", "State=Fail", 1258, L"State=Fail"},
      {"stateful code page with a combining mark", "a\xEC", 1258, L"\u00E1"},
      {"unknown code page reads as ANSI", "ok\xE4\xB8\xAD", 12345, L"ok中"},
      {"empty", "", kCodePageUtf8, L""},
  };
  // The unknown code page falls back to code page 0, so setting C.UTF-8 makes that fallback read
  // UTF-8.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  for (const Case& c : cases) {
    EXPECT_EQ(MultiByteToWideLenient(c.bytes, c.code_page), c.text) << c.name;
    // The strict decoder is checked only on rows that hold a replacement; valid rows, the 1258
    // ones included, are not compared with it.
    const bool valid = c.text.find(L'\uFFFD') == std::wstring::npos;
    if (!valid) {
      EXPECT_EQ(MultiByteToWide(c.bytes, c.code_page), L"") << c.name << ": the strict conversion fails";
    }
  }
  // Under the C locale the ANSI code page is ASCII, and so is an unknown one.
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  // Under ASCII each of the two high bytes is one replacement, and 12345 falls back to the same
  // ASCII.
  EXPECT_EQ(MultiByteToWideLenient("\xC3\xA9!", kCodePageAnsi), L"\uFFFD\uFFFD!");
  EXPECT_EQ(MultiByteToWideLenient("\xC3\xA9!", 12345), L"\uFFFD\uFFFD!");
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(LenientDecodeTest, KnownCodePagesAreThoseThisSystemDecodes) {
  // Each of these must open a decoder from its iconv charset, 1258 included.
  for (const unsigned code_page : {kCodePageAnsi, kCodePageUtf8, 936u, 1252u, 1258u}) {
    EXPECT_TRUE(IsKnownCodePage(code_page)) << code_page;
  }
  // These numbers give CP charset names that iconv cannot open here; 4294967295 is the largest
  // unsigned value.
  for (const unsigned code_page : {12345u, 1u, 4294967295u}) EXPECT_FALSE(IsKnownCodePage(code_page)) << code_page;
}

struct Utf16Case {
  const char* name;
  std::wstring wide;
  std::u16string utf16;
};

void PrintTo(const Utf16Case& c, std::ostream* out) { *out << c.name; }

class Utf16Test : public ::testing::TestWithParam<Utf16Case> {};

// Both directions must match the table, so each row is a round trip.
TEST_P(Utf16Test, RoundTrips) {
  const Utf16Case& c = GetParam();
  EXPECT_EQ(WideToUtf16(c.wide), c.utf16);
  EXPECT_EQ(Utf16ToWide(c.utf16), c.wide);
}

// U+1F600 becomes the surrogate pair D83D DE00, and U+10FFFF, the last code point, becomes DBFF
// DFFF.
INSTANTIATE_TEST_SUITE_P(Table, Utf16Test,
                         ::testing::Values(Utf16Case{"Ascii", L"InstallPath", u"InstallPath"},
                                           Utf16Case{"Bmp", L"安装", std::u16string{0x5B89, 0x88C5}},
                                           Utf16Case{"SurrogatePair", L"a\U0001F600b",
                                                     std::u16string{u'a', 0xD83D, 0xDE00, u'b'}},
                                           Utf16Case{"LastCodePoint", L"\U0010FFFF", std::u16string{0xDBFF, 0xDFFF}},
                                           Utf16Case{"Empty", L"", u""}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A high surrogate needs a low one right after it, so a high one at the end or before a letter
// fails, and so does a low one first. Going out, a lone surrogate or 0x110000 fails, and
// WideToUtf8 rejects a lone low surrogate as well.
TEST(Utf16FailureTest, LoneSurrogatesAndOutOfRangeFail) {
  EXPECT_EQ(Utf16ToWide(std::u16string{u'a', 0xD83D}), L"") << "high surrogate at the end";
  EXPECT_EQ(Utf16ToWide(std::u16string{0xDE00, u'a'}), L"") << "low surrogate first";
  EXPECT_EQ(Utf16ToWide(std::u16string{0xD83D, u'a'}), L"") << "high surrogate unpaired";
  EXPECT_EQ(WideToUtf16(std::wstring{L'a', static_cast<wchar_t>(0xD800)}), u"");
  EXPECT_EQ(WideToUtf16(std::wstring{static_cast<wchar_t>(0x110000)}), u"");
  EXPECT_EQ(WideToUtf8(std::wstring{static_cast<wchar_t>(0xDC00)}), "");
}

}  // namespace
}  // namespace platform
