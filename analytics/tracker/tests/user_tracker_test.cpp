/*
 * Drives NativeUserTracker's profile calls against a live SDK core whose staging file sits in a
 * temporary folder, and reads back what was queued through QueuedRecords. The key decides the
 * record type (profile_set, profile_set_once or profile_increment) and which value kinds are
 * allowed. Refused combinations surface as TxException with a message and the refusing function's
 * name. The catalogue tests run without the fixture and rely on every fixture test shutting its
 * SDK core down.
 */
#include <gtest/gtest.h>

#include "analytics/tracker/native_user_tracker.h"
#include "analytics/tracker/tests/tracker_test_support.h"

namespace tarvex::analytics {
namespace {

using analytics_core::Sdk;
using tarvex_test::QueuedRecords;
using tarvex_test::RefusalOf;

// An SDK core whose records are only inspected, never sent.
class UserTrackerTest : public testing::Test {
 protected:
  // Records carry device-1 as their distinct_id; ASSERT_TRUE stops the test when the core cannot
  // start.
  void SetUp() override {
    ASSERT_TRUE(
        Sdk::Init((folder_.path() / "staging.txt").string(), "http://127.0.0.1:9/sa?project=pc", "device-1", false));
  }
  // Clears Sdk::instance, which the catalogue test without a core checks first.
  void TearDown() override { Sdk::Shutdown(); }

  tarvex_test::TempDir folder_;
};

TEST_F(UserTrackerTest, EachKeyIsChangedTheWayTheCatalogueSays) {
  // Records are queued in call order, so records[i] matches the i-th call.
  NativeUserTracker::ProfileUserPropertyNumber("tx_visit_count", std::int32_t{1});
  NativeUserTracker::ProfileUserPropertyNumber("tx_consumption", 2.5);
  NativeUserTracker::ProfileUserPropertyString("tx_os", "Windows");
  // Only the record type is checked for this set-once key.
  NativeUserTracker::ProfileUserPropertyString("$ios_install_source", "android_id=123##imei=1234##mac=123");
  NativeUserTracker::ProfileUserPropertyNumber("tx_user_vip_level", std::int32_t{3});
  const auto records = QueuedRecords();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0]["type"].asString(), "profile_increment");
  EXPECT_EQ(records[0]["properties"]["tx_visit_count"].asInt(), 1);
  // An int32 stays an integer in the JSON, not a double.
  EXPECT_TRUE(records[0]["properties"]["tx_visit_count"].isIntegral());
  EXPECT_EQ(records[1]["type"].asString(), "profile_increment");
  EXPECT_DOUBLE_EQ(records[1]["properties"]["tx_consumption"].asDouble(), 2.5);
  EXPECT_EQ(records[2]["type"].asString(), "profile_set");
  EXPECT_EQ(records[2]["properties"]["tx_os"].asString(), "Windows");
  EXPECT_EQ(records[3]["type"].asString(), "profile_set_once");
  EXPECT_EQ(records[4]["type"].asString(), "profile_set");
  for (const auto& record : records) EXPECT_EQ(record["distinct_id"].asString(), "device-1");
}

TEST_F(UserTrackerTest, DateTimesTakeSecondsOrMilliseconds) {
  // Local-time formatting then matches UTC whatever the machine's zone; tzset makes the new TZ
  // take effect.
  tarvex_test::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  NativeUserTracker::ProfileUserPropertyDateTime("tx_first_visit_date", 1600000000);
  // The same instant as above plus 123 milliseconds; the seconds form prints .000 and this one
  // .123.
  NativeUserTracker::ProfileUserPropertyDateTime("tx_last_visit_date", 1600000000123);
  const auto records = QueuedRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["type"].asString(), "profile_set_once");
  EXPECT_EQ(records[0]["properties"]["tx_first_visit_date"].asString(), "2020-09-13 12:26:40.000");
  EXPECT_EQ(records[1]["type"].asString(), "profile_set");
  EXPECT_EQ(records[1]["properties"]["tx_last_visit_date"].asString(), "2020-09-13 12:26:40.123");
}

TEST_F(UserTrackerTest, RefusedCombinationsSendNothing) {
  // Each RefusalOf runs while the array is built, before the queue is inspected at the end.
  const struct {
    std::pair<std::string, std::string> refusal;
    std::string message;
    std::string function;
  } cases[] = {
      {RefusalOf([] { NativeUserTracker::ProfileUserPropertyString("tx_visit_count", "1"); }),
       "user property [tx_visit_count] is string type value, it cannot be accumulated!", "ProfileUserPropertyString"},
      {RefusalOf([] { NativeUserTracker::ProfileUserPropertyString("tx_favourite", "x"); }),
       "Not supported user property [tx_favourite]!", "ProfileUserPropertyString"},
      {RefusalOf([] { NativeUserTracker::ProfileUserPropertyNumber("tx_level", std::int32_t{1}); }),
       "Not supported user property [tx_level]!", "ProfileUserPropertyNumber"},
      {RefusalOf([] { NativeUserTracker::ProfileUserPropertyNumber("tx_amount", 1.5); }),
       "Not supported user property [tx_amount]!", "ProfileUserPropertyNumber"},
      {RefusalOf([] { NativeUserTracker::ProfileUserPropertyDateTime("tx_paid_count", 1600000000); }),
       "user property [tx_paid_count] is boolean value, it cannot be accumulative!", "ProfileUserPropertyDateTime"},
      {RefusalOf([] { NativeUserTracker::ProfileUserPropertyDateTime("$time", 1600000000); }),
       "Not supported user property [$time]!", "ProfileUserPropertyDateTime"},
  };
  // Message and function name are compared as one pair.
  for (const auto& c : cases) EXPECT_EQ(c.refusal, std::make_pair(c.message, c.function));
  // None of the six refused calls queued a record.
  EXPECT_TRUE(QueuedRecords().empty());
}

TEST(UserPropertyCatalogueTest, KeysListedTwiceKeepTheirFirstEntry) {
  EXPECT_EQ(NativeUserTracker::OperationOf("$first_visit_time"), UserPropertyOp::SetOnce);
  EXPECT_EQ(NativeUserTracker::OperationOf("tx_first_visit_date"), UserPropertyOp::SetOnce);
  EXPECT_EQ(NativeUserTracker::OperationOf("tx_first_paid_date"), UserPropertyOp::SetOnce);
  EXPECT_EQ(NativeUserTracker::OperationOf("tx_paid_count"), UserPropertyOp::Increment);
  EXPECT_EQ(NativeUserTracker::OperationOf("tx_city"), UserPropertyOp::Set);
  // tx_visit is a prefix of tx_visit_count yet Unknown, so lookup matches whole keys.
  EXPECT_EQ(NativeUserTracker::OperationOf("tx_visit"), UserPropertyOp::Unknown);
}

TEST(UserPropertyCatalogueTest, WithoutAnSdkCoreNothingHappensAndNothingFails) {
  // Holds only because each fixture test shut its core down.
  ASSERT_FALSE(Sdk::instance);
  NativeUserTracker::ProfileUserPropertyString("tx_os", "Windows");
  NativeUserTracker::ProfileUserPropertyNumber("tx_consumption", 1.0);
  // Calls without a core neither throw nor create one.
  EXPECT_FALSE(Sdk::instance);
}

}  // namespace
}  // namespace tarvex::analytics
