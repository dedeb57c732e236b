#include "platform/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct SplitCase {
  const wchar_t* line;
  std::vector<std::wstring> expected;
};

// Raw literals hold the command line exactly as the program would receive it.
const SplitCase kCommandLineCases[] = {
    {L"", {}},
    {L"prog", {L"prog"}},
    {L"prog a b", {L"prog", L"a", L"b"}},
    {L"prog \t a\t\tb  ", {L"prog", L"a", L"b"}},
    // The installer's package line: /D= is unquoted, so blanks split it.
    {LR"("C:\Program Files\a.exe" /S -instdir="C:\Program Files\x" /D=C:\Program Files\x)",
     {LR"(C:\Program Files\a.exe)", L"/S", LR"(-instdir=C:\Program Files\x)", LR"(/D=C:\Program)", LR"(Files\x)"}},
    // Backslashes in the program name are never special, even before the quote.
    {LR"("C:\dir\" a)", {LR"(C:\dir\)", L"a"}},
    {LR"(C:\a\\"b c)", {LR"(C:\a\\"b)", L"c"}},
    // Characters right after the program name's closing quote start a new argument.
    {LR"("prog"x y)", {L"prog", L"x", L"y"}},
    {LR"("unterminated name)", {L"unterminated name"}},
    {L" leading", {L"", L"leading"}},
    // 2n+1 backslashes before a quote: n backslashes and a literal quote.
    {LR"(p a\\\"b)", {L"p", LR"(a\"b)"}},
    {LR"(p a\"b)", {L"p", LR"(a"b)"}},
    // 2n backslashes before a quote: n backslashes, and the quote is a delimiter.
    {LR"(p a\\"b c")", {L"p", LR"(a\b c)"}},
    {LR"(p "a\\" b)", {L"p", LR"(a\)", L"b"}},
    // Backslashes not followed by a quote are literal, trailing ones too.
    {LR"(p a\b\\c d\\)", {L"p", LR"(a\b\\c)", LR"(d\\)"}},
    {LR"(p \\server\share\)", {L"p", LR"(\\server\share\)"}},
    // Doubled quote inside a quoted region: a literal quote, region stays open.
    {LR"(p "a""b")", {L"p", LR"(a"b)"}},
    {LR"(p "a""b c" d)", {L"p", LR"(a"b c)", L"d"}},
    // Quotes may open and close anywhere in an argument.
    {LR"(p a"b c"d e)", {L"p", L"ab cd", L"e"}},
    // Empty quoted arguments are arguments.
    {LR"(p "" b)", {L"p", L"", L"b"}},
    {LR"(p "")", {L"p", L""}},
    {LR"(p "open region)", {L"p", L"open region"}},
};

TEST(SplitWindowsCommandLineTest, FollowsTheWindowsRules) {
  for (const SplitCase& test_case : kCommandLineCases) {
    EXPECT_EQ(SplitWindowsCommandLine(std::wstring_view(test_case.line)), test_case.expected)
        << "line: " << ::testing::PrintToString(std::wstring(test_case.line));
  }
}

TEST(SplitWindowsCommandLineTest, NarrowOverloadKeepsUtf8Intact) {
  // The narrow split must agree with the wide one on every ASCII case.
  for (const SplitCase& test_case : kCommandLineCases) {
    const std::wstring wide(test_case.line);
    const std::string narrow(wide.begin(), wide.end());
    std::vector<std::string> expected;
    for (const std::wstring& argument : test_case.expected) {
      expected.emplace_back(argument.begin(), argument.end());
    }
    EXPECT_EQ(SplitWindowsCommandLine(std::string_view(narrow)), expected) << narrow;
  }
  EXPECT_THAT(SplitWindowsCommandLine(std::string_view("\"/opt/安装 程序\" -inslang=\"中文 简体\" é")),
              ElementsAre("/opt/安装 程序", "-inslang=中文 简体", "é"));
}

TEST(SplitWindowsArgumentsTest, TheFirstTokenIsAnOrdinaryArgument) {
  // Unlike a program name, the first parameter gets backslash and quote processing.
  EXPECT_THAT(SplitWindowsArguments(std::wstring_view(LR"(a\"b "c d" e)")), ElementsAre(LR"(a"b)", L"c d", L"e"));
  EXPECT_THAT(SplitWindowsArguments(std::string_view(R"("x""y" \\)")), ElementsAre(R"(x"y)", R"(\\)"));
  EXPECT_THAT(SplitWindowsArguments(std::string_view(R"("")")), ElementsAre(""));
  EXPECT_THAT(SplitWindowsArguments(std::string_view("  \t ")), IsEmpty());
  EXPECT_THAT(SplitWindowsArguments(std::wstring_view()), IsEmpty());
}

}  // namespace
}  // namespace platform
