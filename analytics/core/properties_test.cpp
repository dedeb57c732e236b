/*
 * Tests the property model through its public interface: the UTF-8 acceptance table, string limits
 * and refusals, name and identifier checks with their exact error text, the order in which a
 * property set is validated, the JSON rendering of each value kind, DateTime output under
 * different time zones, and copy and merge behaviour. Messages are compared through StderrOf,
 * which returns what the wrapped call wrote, so each expected string has a line end exactly where
 * the code writes one.
 */
#include "analytics/core/properties.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "testing/capture_stderr.h"

namespace analytics_core {
namespace {

using utils::ObjectNode;

using tarvex_test::StderrOf;

// Each case runs the whole text through AcceptedSequenceLength, and one refused position makes the
// result false.
TEST(Utf8AcceptanceTest, Table) {
  const struct {
    std::string bytes;
    bool accepted;
  } cases[] = {
      {"", true},
      {"plain ASCII ~", true},
      {"\t\r\n", true},
      {"\x01", false},
      {"a\x7F", false},
      {std::string("a\0b", 3), false},
      {"\x0B", false},
      {"\xC2\x80", true},
      {"\xC1\xBF", false},  // overlong two-byte form
      {"\xC0\x80", false},  // overlong NUL
      {"\xDF\xBF", true},
      {"\xE0\xA0\x80", true},
      {"\xE0\x9F\xBF", false},  // overlong three-byte form
      {"\xE4\xB8\xAD\xE6\x96\x87", true},
      {"\xED\x9F\xBF", true},
      {"\xED\xA0\x80", false},  // surrogate
      {"\xEF\xBF\xBF", true},
      {"\xF0\x90\x80\x80", true},
      {"\xF0\x8F\xBF\xBF", false},  // overlong four-byte form
      {"\xF4\x8F\xBF\xBF", true},
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xE4\xB8", false},  // cut short
      {"\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAcceptableUtf8(c.bytes), c.accepted) << testing::PrintToString(c.bytes);
}

TEST(PutStringTest, LengthLimitAndRefusalsKeepTheOldValue) {
  ObjectNode node;
  // 8192 bytes is the largest length accepted; the 8193-byte put below must be refused and must
  // keep this value.
  EXPECT_TRUE(node.PutString("k", std::string(8192, 'x')));
  ASSERT_NE(node.Find("k"), nullptr);
  EXPECT_EQ(node.Find("k")->text.size(), 8192u);

  const std::string too_long(8193, 'y');
  EXPECT_EQ(StderrOf([&] { node.PutString("k", too_long); }),
            "String property 'k' is too long, value: " + too_long + "\n");
  EXPECT_EQ(node.Find("k")->text.size(), 8192u) << "a refused value leaves the old one";

  // The byte 0x01 starts no accepted sequence, so the value is refused and 'bad' is never
  // inserted.
  EXPECT_EQ(StderrOf([&] { node.PutString("bad", "a\x01"); }),
            "String property 'bad' is not valid UTF-8 string, value: a\x01\n");
  EXPECT_EQ(node.Find("bad"), nullptr);
  // The cast selects the const char* overload, which returns false for null before building any
  // view.
  EXPECT_FALSE(node.PutString("null", static_cast<const char*>(nullptr)));
  EXPECT_EQ(node.Find("null"), nullptr);
}

// CheckVariableName writes no line end, so none of these expected messages end with one.
TEST(CheckVariableNameTest, Table) {
  const struct {
    std::string name;
    bool ok;
    const char* message;
  } cases[] = {
      {"a", true, ""},
      {"$a", true, ""},
      {"_9", true, ""},
      {"A_b$", true, ""},
      {"$time", true, ""},
      {"9a", false, "The Event Name need to be a valid variable name."},
      {"a-b", false, "The Event Name need to be a valid variable name."},
      {"a\xC3\xA9", false, "The Event Name need to be a valid variable name."},
      {"", false, "The Event Name is empty or too long, max length is 100"},
      {std::string(100, 'a'), true, ""},
      {std::string(101, 'a'), false, "The Event Name is empty or too long, max length is 100"},
  };
  for (const auto& c : cases) {
    bool ok = false;
    // StderrOf runs the lambda, which stores the result in ok, and returns what the call wrote; a
    // valid name must write nothing.
    EXPECT_EQ(StderrOf([&] { ok = CheckVariableName("Event Name", c.name); }), c.message) << c.name;
    EXPECT_EQ(ok, c.ok) << c.name;
  }
}

// Lengths 0, 1, 255 and 256 cover both refusals and both edges of the accepted range.
TEST(CheckIdentifierTest, Table) {
  const struct {
    std::size_t length;
    bool ok;
    const char* message;
  } cases[] = {
      {0, false, "The Distinct ID is empty.\n"},
      {1, true, ""},
      {255, true, ""},
      {256, false, "The Distinct ID is too long, max length is 255.\n"},
  };
  for (const auto& c : cases) {
    bool ok = false;
    EXPECT_EQ(StderrOf([&] { ok = CheckIdentifier("Distinct ID", std::string(c.length, 'i')); }), c.message);
    EXPECT_EQ(ok, c.ok) << c.length;
  }
}

TEST(ValidatePropertiesTest, ReservedKeysAndBadKeys) {
  PropertiesNode empty;
  EXPECT_TRUE(empty.ValidateProperties());

  PropertiesNode time_as_string;
  // No put checks its key, so the mistyped reserved key gets through to ValidateProperties.
  time_as_string.PutString("$time", "now");
  EXPECT_EQ(StderrOf([&] { EXPECT_FALSE(time_as_string.ValidateProperties()); }),
            "The property '$time' should be DateTime type.");

  PropertiesNode project_as_number;
  project_as_number.PutNumber("$project", 1);
  EXPECT_EQ(StderrOf([&] { EXPECT_FALSE(project_as_number.ValidateProperties()); }),
            "The property '$project' should be String type.");

  PropertiesNode bad_key;
  // '#' is 0x23 and '$' is 0x24, so the key check fails before the '$time' type is ever looked at.
  bad_key.PutInteger("#bad", 1);  // sorts before "$time"
  bad_key.PutString("$time", "checked only after the bad key");
  EXPECT_EQ(StderrOf([&] { EXPECT_FALSE(bad_key.ValidateProperties()); }),
            "The Property Key need to be a valid variable name.");

  PropertiesNode good;
  // Only the kind of '$time' is checked, not its seconds or milliseconds.
  good.PutDateTime("$time", 1600000000, 250);
  good.PutString("$project", "p");
  good.PutBool("ok", true);
  EXPECT_EQ(StderrOf([&] { EXPECT_TRUE(good.ValidateProperties()); }), "");
}

TEST(ToJsonTextTest, KeyOrderAndValueRendering) {
  ObjectNode node;
  node.PutInteger("b", -5);
  node.PutNumber("A", 1234567.0);
  node.PutNumber("_x", 0.5);
  node.PutBool("$y", false);
  // Keys render in byte order: '$' 0x24, 'A' 0x41, '_' 0x5F, 'b' 0x62. 1234567.0 takes the
  // exponent form because it needs more than 6 significant digits.
  EXPECT_EQ(node.ToJsonText(), R"({"$y":false,"A":1.23457e+06,"_x":0.5,"b":-5})");

  const struct {
    double value;
    const char* text;
  } numbers[] = {{100.0, "100"},     {0.5, "0.5"}, {3.14159265, "3.14159"}, {1234567.0, "1.23457e+06"},
                 {-0.001, "-0.001"}, {0, "0"}};
  for (const auto& n : numbers) {
    ObjectNode one;
    one.PutNumber("n", n.value);
    EXPECT_EQ(one.ToJsonText(), std::string(R"({"n":)") + n.text + "}");
  }

  ObjectNode strings;
  // The '/' and the non-ASCII character pass through unescaped; only the named bytes gain a
  // backslash.
  strings.PutString("s", "tab\tcr\rlf\nq\"bs\\ slash/ 中");
  strings.PutList("l", {"a", "b\"c"});
  // An empty list renders as [], and 'e' sorts before 'l' and 's'.
  strings.PutList("e", {});
  EXPECT_EQ(strings.ToJsonText(), R"({"e":[],"l":["a","b\"c"],"s":"tab\tcr\rlf\nq\"bs\\ slash/ 中"})");
  EXPECT_EQ(ObjectNode().ToJsonText(), "{}");
}

TEST(ToJsonTextTest, ControlBytesOfListsAndBackspaceFormFeedEscapes) {
  ObjectNode node;
  node.PutList("l", {"\b\f"});
  EXPECT_EQ(node.ToJsonText(), R"({"l":["\b\f"]})");
}

TEST(ToJsonTextTest, DateTimeRendersLocalTime) {
  // TZ is saved so it can be restored afterwards; if it was unset it is unset again rather than
  // set to an empty value.
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  ObjectNode node;
  node.PutDateTime("t", 1614953229, 42);  // 2021-03-05 14:07:09 UTC
  EXPECT_EQ(node.ToJsonText(), R"({"t":"2021-03-05 14:07:09.042"})");
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  // The same seconds render eight hours later in the second zone, so DateTimeText reads the zone
  // at each call rather than once.
  EXPECT_EQ(node.ToJsonText(), R"({"t":"2021-03-05 22:07:09.042"})");
  // Restoring TZ and calling tzset keeps later tests from inheriting the changed zone.
  if (old_tz)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST(NumberTest, NonFiniteNumbersAreRefused) {
  ObjectNode node;
  node.PutNumber("n", 1.0);
  // The message shows NaN as 'nan', and the earlier value 1 under 'n' stays.
  EXPECT_EQ(StderrOf([&] { node.PutNumber("n", std::nan("")); }),
            "Number property 'n' is not a finite number, value: nan\n");
  // 1e308 * 10 overflows to infinity, which is also refused, so the rendered text holds only 'n'.
  node.PutNumber("inf", 1e308 * 10);
  EXPECT_EQ(node.ToJsonText(), R"({"n":1})");
}

TEST(ObjectNodeTest, PutObjectNestsOnlyOnPlainNodes) {
  ObjectNode inner;
  inner.PutString("k", "v");
  ObjectNode outer;
  outer.PutObject("o", inner);
  // PutObject copies its argument, so passing a temporary is fine.
  outer.PutObject("e", ObjectNode());
  EXPECT_EQ(outer.ToJsonText(), R"({"e":{},"o":{"k":"v"}})");

  // The defaulted copy copies the map, and each PropertyValue copy deep-copies its nested node.
  ObjectNode copy = outer;
  inner.PutString("k", "changed");
  EXPECT_EQ(copy.ToJsonText(), outer.ToJsonText()) << "copies own their nested nodes";

  PropertiesNode properties;
  properties.PutObject("o", inner);
  utils::ObjectNode& as_base = properties;
  // PutObject is virtual, so the call through the base reference still reaches the empty override.
  as_base.PutObject("p", inner);
  EXPECT_TRUE(properties.empty()) << "a property set never holds a nested object";
}

TEST(ObjectNodeTest, MergeReplacesWholeValues) {
  ObjectNode target;
  target.PutString("a", "text");
  target.PutInteger("b", 1);
  ObjectNode source;
  source.PutInteger("a", 7);
  source.PutBool("c", true);
  // 'a' is replaced whole, from string to integer; 'b' stays and 'c' is added.
  target.MergeFrom(source);
  EXPECT_EQ(target.ToJsonText(), R"({"a":7,"b":1,"c":true})");
  // A self-merge returns early, leaving the three entries as they were.
  target.MergeFrom(target);
  EXPECT_EQ(target.size(), 3u);
}

}  // namespace
}  // namespace analytics_core
