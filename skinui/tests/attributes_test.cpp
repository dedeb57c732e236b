// The parsers of attribute values: a value that does not parse must give nothing, so
// the attribute keeps its default, and the lenient cases must read what the shipped
// layouts meant.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/debug_output.h"
#include "skinui/markup/attributes.h"
#include "skinui/markup/layout_document.h"

namespace SkinUI {
namespace {

// Eight hex digits read alpha first, so "#26003B76" has alpha 0x26 and blue 0x76. Six digits get
// alpha 0xFF, so "#123456" gives 0xFF123456. Spaces around the value are trimmed. A missing digit,
// an extra digit, a non-hex letter or a space inside the digits gives nullopt.
TEST(ParseColor, ReadsAlphaFirstAndRefusesAnythingElse) {
  struct Case {
    const char* text;
    std::optional<Color> expected;
  } cases[] = {
      {"#FF0066FF", 0xFF0066FF},    {"#26003B76", 0x26003B76},
      {"26003B76", 0x26003B76},  // the "#" is optional (shadowcolor is written both ways)
      {"#ff4992ff", 0xFF4992FF},    {" #FF025BE1 ", 0xFF025BE1},
      {"#123456", 0xFF123456},  // six digits: opaque
      {"#00000000", 0x00000000},    {"", std::nullopt},
      {"#", std::nullopt},          {"#FF0066F", std::nullopt},
      {"#FF0066FFF", std::nullopt}, {"#GG0066FF", std::nullopt},
      {"#FF00 66F", std::nullopt},  {"red", std::nullopt},
  };
  // The streamed text names the failing case, because a loop over a table otherwise reports only
  // the shared EXPECT.
  for (const Case& c : cases) EXPECT_EQ(ParseColor(c.text), c.expected) << c.text;
}

// Only the words true and false count, in any letter case and after trimming. "1", "yes" and
// trailing letters are refused, so the attribute keeps its default rather than guessing.
TEST(ParseBool, AcceptsTrueAndFalseInAnyCaseOnly) {
  struct Case {
    const char* text;
    std::optional<bool> expected;
  } cases[] = {{"true", true},     {"TRUE", true},         {"True", true},      {"false", false},
               {"False", false},   {" true ", true},       {"1", std::nullopt}, {"yes", std::nullopt},
               {"", std::nullopt}, {"truex", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(ParseBool(c.text), c.expected) << c.text;
}

// count is the exact number of integers wanted, so "600,400" with count 4 is refused, not padded.
// Any single character may separate two numbers, but two separators in a row or a trailing one
// leaves an empty field and fails. A value beyond int's range fails instead of wrapping.
TEST(ParseIntList, NeedsExactlyTheCountWithOneSeparatorBetween) {
  using V = std::vector<int>;
  struct Case {
    const char* text;
    std::size_t count;
    std::optional<V> expected;
  } cases[] = {
      {"0,0,0,35", 4, V{0, 0, 0, 35}}, {"2,2,2,2", 4, V{2, 2, 2, 2}},      {"1,1", 2, V{1, 1}},
      {"-3,4", 2, V{-3, 4}},           {"1 2 3 4", 4, V{1, 2, 3, 4}},  // any one character separates
      {"1|2|3|4", 4, V{1, 2, 3, 4}},   {" 10 , 20 ", 2, V{10, 20}},        {"600,400", 4, std::nullopt},  // too few
      {"1,2,3,4,5", 4, std::nullopt},                                                                     // too many
      {"1,,2", 2, std::nullopt},       {"1,2,", 2, std::nullopt},          {"a,b", 2, std::nullopt},
      {"", 1, std::nullopt},           {"99999999999,1", 2, std::nullopt},  // outside int
  };
  for (const Case& c : cases) EXPECT_EQ(ParseIntList(c.text, c.count), c.expected) << c.text;
}

TEST(ParseInt, RefusesTrailingText) {
  EXPECT_EQ(ParseInt("14"), 14);
  EXPECT_EQ(ParseInt(" -7 "), -7);
  EXPECT_EQ(ParseInt("+5"), 5);
  // The whole trimmed text must be the number, so a unit suffix such as "px" makes it fail.
  EXPECT_EQ(ParseInt("12px"), std::nullopt);
  EXPECT_EQ(ParseInt(""), std::nullopt);
}

// An image description is either a bare file name or quoted key='value' pairs. Any key whose value
// fails its own parser, such as a two-number corner or a fade of 300, fails the whole description
// rather than dropping only that key.
TEST(ParseImageDesc, ReadsEveryKeyAndTheLenientForms) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<ImageDesc> expected;
  };
  auto named = [](const char* file) {
    ImageDesc desc;
    desc.file = file;
    return desc;
  };
  ImageDesc bare = named("res\\mainWnd\\logo.png");
  // The Edges, mask, fade and hole values follow the order in which the "every key" string lists
  // source, dest, corner, mask, fade and hole.
  ImageDesc full{"res/a.png", Edges{0, 0, 10, 10}, Edges{1, 2, 3, 4}, Edges{2, 2, 2, 2}, 0xFFFF0000, 128, true};
  ImageDesc fade = named("res\\common\\minbtn1.png");
  fade.fade = 255;
  ImageDesc cut = named("res\\mainWnd\\installBtn3.png");
  cut.corner = {4, 4, 4, 4};
  ImageDesc trailing = named("res\\mainWnd\\cb4.png");
  ImageDesc double_quotes = named("b.png");
  double_quotes.corner = {1, 1, 1, 1};
  // These cases show the lenient forms. A value with no closing quote runs to the end of the text.
  // A loose file name after the pairs is ignored, so the quoted file is kept. Keys in upper case
  // read like lower case, and double quotes work like single ones.
  Case cases[] = {
      {"bare name", "res\\mainWnd\\logo.png", bare},
      {"every key",
       "file='res/a.png' source='0,0,10,10' dest='1,2,3,4' corner='2,2,2,2' mask='#FFFF0000' "
       "fade='128' hole='true'",
       full},
      {"fade", "file='res\\common\\minbtn1.png' fade='255'", fade},
      {"missing closing quote", "file='res\\mainWnd\\installBtn3.png' corner='4,4,4,4", cut},
      {"file name after the description", "file='res\\mainWnd\\cb4.png' res\\mainWnd\\cb2.png", trailing},
      {"double quotes", "file=\"b.png\" corner=\"1,1,1,1\"", double_quotes},
      {"keys in upper case", "FILE='b.png' CORNER='1,1,1,1'", double_quotes},
      {"empty", "", std::nullopt},
      {"no file", "corner='1,1,1,1'", std::nullopt},
      {"bad corner", "file='a.png' corner='1,1'", std::nullopt},
      {"bad mask", "file='a.png' mask='#red'", std::nullopt},
      {"fade out of range", "file='a.png' fade='300'", std::nullopt},
      {"bad hole", "file='a.png' hole='maybe'", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseImageDesc(c.text), c.expected) << c.name;
}

TEST(ParseImageDesc, ReportsTheMissingQuoteOnTheDebugChannel) {
  // The channel name carries the process id, so test processes running side by side do not hear
  // each other's reports.
  std::string channel = "skinui-attributes-test-" + std::to_string(getpid());
  // The variable is set before the parse so the parser's report goes to this channel. It is unset
  // straight after so later tests do not write there.
  setenv("TARVEX_DEBUG_CHANNEL", channel.c_str(), 1);
  platform::DebugOutputListener listener(channel);
  ASSERT_TRUE(listener.ok());
  // The second argument is a location that the report must quote. The description still parses;
  // only a report is added.
  auto desc = ParseImageDesc("file='x.png' corner='4,4,4,4", "MainWnd.xml:42");
  unsetenv("TARVEX_DEBUG_CHANNEL");
  ASSERT_TRUE(desc);
  // Waits up to two seconds for one line from the channel.
  std::optional<std::string> line = listener.Receive(std::chrono::milliseconds(2000));
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("MainWnd.xml:42"), std::string::npos) << *line;
  EXPECT_NE(line->find("closing quote"), std::string::npos) << *line;
}

TEST(ParseAttributeList, KeepsOrderAndBothQuotes) {
  // Pairs come back in source order with their quotes stripped. Both quote kinds and runs of
  // spaces between pairs are accepted.
  auto pairs = ParseAttributeList("textcolor=\"#FF000000\" font='2'  align=\"center\"");
  std::vector<std::pair<std::string, std::string>> expected{
      {"textcolor", "#FF000000"}, {"font", "2"}, {"align", "center"}};
  EXPECT_EQ(pairs, expected);
  EXPECT_TRUE(ParseAttributeList("").empty());
}

TEST(LayoutDocument, NamesTheLineOfAFault) {
  LayoutDocument good = ParseLayoutDocument("<Window>\n  <Label\n     text='a'/>\n</Window>", "a.xml");
  ASSERT_TRUE(good.ok);
  ASSERT_EQ(good.root.children.size(), 1u);
  EXPECT_EQ(good.root.children[0].line, 2);
  ASSERT_NE(good.root.children[0].Find("text"), nullptr);
  LayoutDocument bad = ParseLayoutDocument("<Window>\n<Label>\n</Window>\n", "bad.xml");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error.rfind("bad.xml:3:", 0), 0u) << bad.error;
}

}  // namespace
}  // namespace SkinUI
