/*
 * Unit tests for the AB-group rule, per-type context properties, time-stamp formatting and
 * enum-to-text refusals. Refusals are checked through RefusalOf, which runs a lambda and returns
 * the thrown TxException's message and function name, so both the text and the reporting function
 * are pinned.
 */
#include <gtest/gtest.h>

#include "analytics/tracker/tests/tracker_test_support.h"
#include "analytics/tracker/tx_context_properties.h"
#include "analytics/tracker/tx_events.h"

namespace tarvex::analytics {
namespace {

using tarvex_test::RefusalOf;

// A case with an empty refusal expects a plain return value. The others expect a throw. The empty
// string is the one value refused by returning false, and length is checked before characters, so
// "ABCD" reports length.
TEST(IsValidABValueTest, AcceptsALetterAndUpToTwoLettersOrDigits) {
  const struct {
    std::string value;
    bool accepted;
    std::string refusal;
  } cases[] = {
      {"", false, ""},
      {"IN", true, ""},
      {"A", true, ""},
      {"Z9", true, ""},
      {"AB1", true, ""},
      {"ABCD", false, "value's length is great than 3."},
      {"in", false, "First char is not in A to Z"},
      {"1A", false, "First char is not in A to Z"},
      {"Ab", false, "second char is not in A to Z and 0 to 9"},
      {"AB-", false, "third char is not in A to Z and 0 to 9"},
      {"\xe4\xb8\xad", false, "First char is not in A to Z"},  // one Chinese character, three bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    if (c.refusal.empty()) {
      EXPECT_EQ(isValidABValue(c.value), c.accepted);
    } else {
      // Structured binding over the (message, function) pair that RefusalOf returns.
      const auto [message, function] = RefusalOf([&] { isValidABValue(c.value); });
      EXPECT_EQ(message, c.refusal);
      EXPECT_EQ(function, "isValidABValue");
    }
  }
}

// A second value for the same key and type throws "already exist", and the first value survives.
// Other types are left without entries.
TEST(TxContextPropertiesTest, AKeyIsFiledOnceAndPerType) {
  TxContextProperties context;
  context.setProperty({TxEventType::Task}, "txc_ab", "IN");
  EXPECT_EQ(RefusalOf([&] { context.setProperty({TxEventType::Task}, "txc_ab", "OUT"); }),
            std::make_pair(std::string("Property[txc_ab] already exist!"), std::string("setProperty")));
  const auto& entries = context.getEventProperties(TxEventType::Task);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].key, "txc_ab");
  EXPECT_EQ(entries[0].tag, 3);
  EXPECT_EQ(std::get<std::string>(*entries[0].value), "IN") << "the refused second value changed nothing";
  EXPECT_TRUE(context.getEventProperties(TxEventType::Click).empty());
}

// Types are filed in list order: 3 gets the key, 15 throws, and 4 is never reached. Valid types
// run up to 14, while 15 and -1 are out of range both when filing and when reading.
TEST(TxContextPropertiesTest, AnOverflowingTypeKeepsWhatWasFiledBeforeIt) {
  TxContextProperties context;
  EXPECT_EQ(RefusalOf([&] {
              context.setProperty({3, 15, 4}, "txc_ab", "IN");
            }),
            std::make_pair(std::string("TxEvent[15] overflow!"), std::string("setProperty")));
  EXPECT_EQ(context.getEventProperties(3).size(), 1u);
  EXPECT_TRUE(context.getEventProperties(4).empty()) << "types after the refused one are not reached";
  // Once a key is filed for any type, a later call with a different type, here 5, is refused as
  // well.
  EXPECT_EQ(RefusalOf([&] { context.setProperty({5}, "txc_ab", "X"); }).first, "Property[txc_ab] already exist!");

  EXPECT_TRUE(context.getEventProperties(14).empty());
  EXPECT_EQ(RefusalOf([&] { context.getEventProperties(15); }),
            std::make_pair(std::string("TxEvent[15] overflow!"), std::string("getEventProperties")));
  EXPECT_EQ(RefusalOf([&] { context.getEventProperties(-1); }).first, "TxEvent[-1] overflow!");
}

// AddTo writes the context's entries in filing order and overwrites a value already in the node,
// so "earlier" becomes "IN". It returns false and leaves the node untouched when the type has no
// entries.
TEST(TxContextPropertiesTest, AddsEntriesInOrderAndReportsWhetherThereWereAny) {
  TxContextProperties context;
  context.setProperty({TxEventType::Click, TxEventType::View}, "txc_ab", "IN");
  context.setProperty({TxEventType::Click}, "txc_page", "安装");
  analytics_core::PropertiesNode node;
  node.PutString("txc_ab", "earlier");
  EXPECT_TRUE(context.AddTo(TxEventType::Click, node));
  EXPECT_EQ(node.ToJsonText(), R"({"txc_ab":"IN","txc_page":"安装"})");
  analytics_core::PropertiesNode empty;
  EXPECT_FALSE(context.AddTo(TxEventType::Task, empty));
  EXPECT_TRUE(empty.empty());
}

// Setting TZ and then calling tzset makes local time equal UTC, so the expected strings hold on
// any machine.
TEST(TimeStampTest, SecondsAndMillisecondsBothFormatAsLocalTime) {
  tarvex_test::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  EXPECT_EQ(FormatTimeStamp(1600000000), "2020-09-13 12:26:40.000");
  EXPECT_EQ(FormatTimeStamp(1600000000123), "2020-09-13 12:26:40.123");
  // 157789439999 is still read as seconds, a far-future year. One more is read as milliseconds and
  // lands in 1975.
  EXPECT_EQ(FormatTimeStamp(157789439999), "6970-02-23 15:59:59.000") << "the largest stamp still read as seconds";
  EXPECT_EQ(FormatTimeStamp(157789440000), "1975-01-01 06:24:00.000");
}

// Each enum's converter refuses an out-of-range number with its own message. Note the function
// names: the user type reports "userType", and EditionName reports "toString".
TEST(EnumerationTextTest, NumbersOutsideTheTablesAreRefusedWithTheirPrefix) {
  const struct {
    std::pair<std::string, std::string> refusal;
    std::pair<std::string, std::string> expected;
  } cases[] = {
      {RefusalOf([] { ToString(static_cast<TxResult>(4)); }), {"Unknown task result [4]!", "toString"}},
      {RefusalOf([] { ToString(static_cast<TxClickType>(-1)); }), {"Unknown ClickType [-1]!", "toString"}},
      {RefusalOf([] { ToString(static_cast<TxUserType>(12)); }), {"Unknown user type [12]!", "userType"}},
      {RefusalOf([] { ToString(static_cast<TxIoType>(2)); }), {"the io type is invalid", "toString"}},
      {RefusalOf([] { ToString(static_cast<TxCurrency>(11)); }), {"Unknown currency [11]!", "toString"}},
      {RefusalOf([] { ToString(static_cast<TxPaidPlatform>(10)); }), {"Unknown paid platform [10]!", "toString"}},
      {RefusalOf([] { ToString(static_cast<txIapType>(4)); }), {"Unknown txIapType [4]!", "toString"}},
      {RefusalOf([] { ToString(static_cast<TxUpdateOp>(5)); }), {"Unknown TxUpdateOp [5]!", "toString"}},
      {RefusalOf([] { ToString(static_cast<TxUpdateResult>(6)); }), {"Unknown TxUpdateResult [6]!", "toString"}},
      {RefusalOf([] { EditionName(2); }), {"Unknown edition [2]!", "toString"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.refusal, c.expected);
  EXPECT_EQ(ToString(TxClickType::Others), "Others");
  EXPECT_EQ(ToString(TxUserType::Facebook), "facebook");
  EXPECT_EQ(ToString(TxPaidPlatform::ChinaUnionPay), "ChinaUnionPay");
  EXPECT_EQ(ToString(TxUpdateOp::UpgrateEnd), "UpgrateEnd");
  EXPECT_EQ(EditionName(1), "overseas");
}

}  // namespace
}  // namespace tarvex::analytics
