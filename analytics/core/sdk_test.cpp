/*
 * Tests the Sdk against a real EventStagingQueue whose staging file lives in a temporary folder.
 * Each fixture test starts from a fresh Init and ends with Shutdown, and reads queued JSON through
 * Snapshot with the random "_track_id" blanked, so whole records can be compared as text. The
 * cases cover record layout, profile records, refused input and its standard-error text, sign-up
 * identity switching, repeat Init, the staging file written on Shutdown, and the range of
 * NewTrackId. No test flushes, so nothing is posted to the local server address.
 */
#include "analytics/core/sdk.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "testing/capture_stderr.h"
#include "testing/temp_dir.h"

namespace analytics_core {
namespace {

namespace fs = std::filesystem;
using tarvex_test::StderrOf;

// A fresh SDK instance whose staging file lives in a temporary folder; nothing is
// ever flushed here, so the server address is never used.
class SdkTest : public testing::Test {
 protected:
  void SetUp() override {
    // ASSERT in SetUp stops the test when Init fails, so no test body runs against an empty
    // instance.
    ASSERT_TRUE(Sdk::Init(staging_path(), "http://127.0.0.1:9/sa?project=pc", "device-1", false));
  }
  // Resetting the static instance lets the next test's Init create a new one instead of keeping
  // this one.
  void TearDown() override { Sdk::Shutdown(); }
  std::string staging_path() const { return (folder_.path() / "staging.txt").string(); }

  // The queued records with their random "_track_id" blanked out.
  std::vector<std::string> Records() const {
    std::vector<std::string> records;
    for (auto text : Sdk::instance->staging_queue->Snapshot()) {
      // Replacing the per-record random digits with ID makes the rest of the text exactly
      // comparable.
      records.push_back(std::regex_replace(text, std::regex(R"("_track_id":[0-9]+)"), R"("_track_id":ID)"));
    }
    return records;
  }

  tarvex_test::TempDir folder_{"tarvex-sdk"};
};

TEST_F(SdkTest, TrackRecordLayout) {
  PropertiesNode properties;
  // 1600000000 seconds and 250 ms must come back as the top-level "time" 1600000000250 and vanish
  // from "properties".
  properties.PutDateTime("$time", 1600000000, 250);
  properties.PutString("$project", "quill");
  // A property named like a super property wins inside "properties", while the separate "lib"
  // object keeps "0.9".
  properties.PutString("$lib_version", "override");
  properties.PutInteger("size", 42);
  Sdk::TrackEvent("DownloadStart", properties);
  ASSERT_EQ(Records().size(), 1u);
  // As this expected text shows, keys come out in sorted order, and "$project" moves to the
  // top-level "project".
  EXPECT_EQ(Records()[0],
            R"({"_track_id":ID,"distinct_id":"device-1","event":"DownloadStart",)"
            R"("lib":{"$lib":"cpp","$lib_method":"code","$lib_version":"0.9"},"project":"quill",)"
            R"("properties":{"$lib":"cpp","$lib_version":"override","size":42},"time":1600000000250,"type":"track"})");
}

TEST_F(SdkTest, EmptyProjectAddsNoFieldAndTimeDefaultsToNow) {
  PropertiesNode properties;
  // An empty "$project" is removed from the properties yet adds no "project" field.
  properties.PutString("$project", "");
  // The default time is read from the clock during the call, so it must lie between these two
  // readings.
  const auto before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  Sdk::TrackWithInstallSource("Install", properties);
  const auto after =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::string record = Records().at(0);
  EXPECT_EQ(record.find("\"project\""), std::string::npos);
  EXPECT_EQ(record.find("$project"), std::string::npos);
  EXPECT_NE(record.find(R"("properties":{"$ios_install_source":"","$lib":"cpp","$lib_version":"0.9"})"),
            std::string::npos)
      << record;
  std::smatch time;
  ASSERT_TRUE(std::regex_search(record, time, std::regex(R"("time":([0-9]+))")));
  EXPECT_GE(std::stoll(time[1]), before);
  EXPECT_LE(std::stoll(time[1]), after);
}

TEST_F(SdkTest, ProfileRecordsCarryOnlyTheirOwnProperties) {
  // Set directly so each profile record shows "$is_login_id"; profile records receive no super
  // properties, so the only other key is their own.
  Sdk::instance->is_login_id = true;
  // The non-ASCII value is expected back unescaped in the record text.
  Sdk::SetUserProfile("name", "张三");
  Sdk::SetUserProfileOnce("first", 1);
  Sdk::IncrementUserProfile("count", 2);
  // The double overload keeps 0.5 as a number.
  Sdk::SetUserProfile("ratio", 0.5);
  Sdk::AppendUserProfile("tags", "x");
  const auto records = Records();
  ASSERT_EQ(records.size(), 5u);
  const char* expected[] = {
      R"("properties":{"$is_login_id":true,"name":"张三"},"time":)",
      R"("properties":{"$is_login_id":true,"first":1},"time":)",
      R"("properties":{"$is_login_id":true,"count":2},"time":)",
      R"("properties":{"$is_login_id":true,"ratio":0.5},"time":)",
      R"("properties":{"$is_login_id":true,"tags":["x"]},"time":)",
  };
  // Records keep call order, and "type" is the last key of each record.
  const char* types[] = {"profile_set", "profile_set_once", "profile_increment", "profile_set", "profile_append"};
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_NE(records[i].find(expected[i]), std::string::npos) << records[i];
    EXPECT_TRUE(records[i].ends_with(std::string(R"("type":")") + types[i] + "\"}")) << records[i];
    // No profile record carries an "event" field.
    EXPECT_EQ(records[i].find("\"event\""), std::string::npos);
  }
}

TEST_F(SdkTest, RefusedRecordsWriteTheirMessageAndQueueNothing) {
  const struct {
    std::string event;
    const char* message;
  } cases[] = {
      {"9start", "The Event Name need to be a valid variable name."},
      {std::string(101, 'e'), "The Event Name is empty or too long, max length is 100"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StderrOf([&] { Sdk::TrackEvent(c.event, PropertiesNode()); }), c.message);
  }
  PropertiesNode bad;
  // A string "$time" fails property validation before the event name is considered.
  bad.PutString("$time", "yesterday");
  EXPECT_EQ(StderrOf([&] { Sdk::TrackEvent("ok", bad); }), "The property '$time' should be DateTime type.");
  // None of the refused calls queued anything.
  EXPECT_TRUE(Records().empty());
}

TEST_F(SdkTest, SignUpSwitchesIdentityEvenWhenRefused) {
  Sdk::TrackSignUp("user-7");
  ASSERT_EQ(Records().size(), 1u);
  // The record is built before the identity changes, so it is not yet a login record.
  EXPECT_EQ(std::regex_replace(Records()[0], std::regex(R"("time":[0-9]+)"), R"("time":T)"),
            R"({"_track_id":ID,"distinct_id":"user-7","event":"$SignUp",)"
            R"("lib":{"$lib":"cpp","$lib_method":"code","$lib_version":"0.9"},"original_id":"device-1",)"
            R"("properties":{"$lib":"cpp","$lib_version":"0.9"},"time":T,"type":"track_signup"})");
  EXPECT_EQ(Sdk::instance->distinct_id, "user-7");
  EXPECT_TRUE(Sdk::instance->is_login_id);

  // Clearing the current id makes the next sign-up fail its original-id check.
  Sdk::instance->distinct_id.clear();
  EXPECT_EQ(StderrOf([] { Sdk::TrackSignUp("user-8"); }), "The Original ID is empty.\n");
  // Still only the first sign-up record is queued.
  EXPECT_EQ(Records().size(), 1u);
  // The identity switches even though the record was refused.
  EXPECT_EQ(Sdk::instance->distinct_id, "user-8");
}

TEST_F(SdkTest, SecondInitKeepsTheFirstInstance) {
  Sdk* first = Sdk::instance.get();
  // Returns true yet ignores every argument of the second call.
  EXPECT_TRUE(Sdk::Init("/elsewhere", "http://127.0.0.1:1/", "other", true));
  EXPECT_EQ(Sdk::instance.get(), first);
  EXPECT_EQ(Sdk::instance->distinct_id, "device-1");
  EXPECT_FALSE(Sdk::instance->is_login_id);
}

TEST_F(SdkTest, ShutdownWritesTheQueueToTheStagingFile) {
  for (int i = 0; i < 5; ++i) Sdk::TrackEvent("e" + std::to_string(i), PropertiesNode());
  // Copied before Shutdown, because Shutdown empties the queue together with the instance.
  const auto queued = Sdk::instance->staging_queue->Snapshot();
  Sdk::Shutdown();
  EXPECT_EQ(Sdk::instance, nullptr);
  std::ifstream file(staging_path(), std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::string expected;
  // Close writes each queued record followed by CR LF, in queue order.
  for (const auto& record : queued) expected += record + "\r\n";
  EXPECT_EQ(content, expected);
  // With the instance gone, every static entry point returns at once.
  Sdk::TrackEvent("after", PropertiesNode());  // no instance: nothing happens
  EXPECT_EQ(Sdk::instance, nullptr);
}

TEST(SdkInitTest, RefusedDistinctIdCreatesNothing) {
  EXPECT_EQ(StderrOf([] {
              EXPECT_FALSE(Sdk::Init("/tmp/x", "http://127.0.0.1:9/", "", false));
              // An empty id and one of 256 characters both fail, in that order, each with its own
              // message.
              EXPECT_FALSE(Sdk::Init("/tmp/x", "http://127.0.0.1:9/", std::string(256, 'd'), false));
            }),
            "The Distinct ID is empty.\nThe Distinct ID is too long, max length is 255.\n");
  // Refused ids leave no instance behind.
  EXPECT_EQ(Sdk::instance, nullptr);
}

TEST(TrackIdTest, NineDigitsEndingInTheClock) {
  // 0 and 1600000009999 cover the smallest and largest last four digits.
  for (std::int64_t now : {0LL, 1600000000250LL, 1600000009999LL, 1700000001234LL}) {
    // 2000 draws per clock value exercise many rand() results.
    for (int i = 0; i < 2000; ++i) {
      const std::int64_t id = Sdk::NewTrackId(now);
      ASSERT_GE(id, 0);
      ASSERT_LE(id, 989989999);
      ASSERT_EQ(id % 10000, now % 10000);
      // Dividing by 10^7 recovers the first part, at most 98 by construction.
      const std::int64_t first = id / 10000000;  // the two digits of 100..198
      const std::int64_t second = id / 10000 % 1000;
      ASSERT_LE(first, 99);
      ASSERT_LE(second, 998);
    }
  }
}

}  // namespace
}  // namespace analytics_core
