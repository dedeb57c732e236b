/*
 * Drives the collector as a real client over loopback HTTP with httplib::Client, covering record
 * and raw body keeping, bodies past httplib's form limit, 400 refusals, status faults, stalls,
 * holds, stopping and resuming, and port binding. Post returns the answered status, or -1 when no
 * answer arrived, so a stalled or refused request can be told apart from an error status.
 */
#include "analytics/collector/loopback_collector.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>

#include "analytics/collector/tests/test_bodies.h"

namespace analytics_collector {
namespace {

using namespace std::chrono_literals;
using testing_bodies::Body;
using testing_bodies::DeeplyNested;

// The status of one POST, or -1 when no answer arrived (refused, timed out).
int Post(int port, const std::string& target, const std::string& body, std::chrono::milliseconds read_timeout = 10s) {
  // A fresh client each call, so no connection is reused between requests.
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2s);
  // The read time-out decides when a stalled request gives up and Post returns -1.
  client.set_read_timeout(read_timeout);
  const auto result = client.Post(target.c_str(), body, "application/x-www-form-urlencoded");
  return result ? result->status : -1;
}

int Post(const LoopbackCollector& collector, const std::string& json_text,
         std::chrono::milliseconds read_timeout = 10s) {
  // Always posts to the target that Url names.
  return Post(collector.port(), "/sa?project=pc", Body(json_text), read_timeout);
}

std::string RandomText(std::size_t length) {
  // 62 symbols plus the terminating NUL make sizeof 63, so the pick range 0 to 61 never hits the
  // NUL; seed 7 gives the same text on every run.
  static constexpr char kSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937 generator(7);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kSymbols - 2);
  std::string text(length, ' ');
  for (char& c : text) c = kSymbols[pick(generator)];
  return text;
}

TEST(LoopbackCollectorTest, KeepsTheRecordsAndTheRawBody) {
  LoopbackCollector collector;
  EXPECT_EQ(collector.Url(), "http://127.0.0.1:" + std::to_string(collector.port()) + "/sa?project=pc");
  const std::string body = Body(R"([{"event":"a","n":1},{"event":"b","n":2}])");
  ASSERT_EQ(Post(collector.port(), "/sa?project=pc", body), 200);
  ASSERT_EQ(Post(collector, R"([{"event":"c","n":3}])"), 200);
  // Serve stores the records before it answers, so all three are there by now; the wait adds a
  // bound in case they are not.
  ASSERT_TRUE(collector.WaitForRecords(3, 5s));
  EXPECT_EQ(collector.RecordTexts(),
            (std::vector<std::string>{R"({"event":"a","n":1})", R"({"event":"b","n":2})", R"({"event":"c","n":3})"}));
  EXPECT_EQ(collector.Records()[1].value["n"].asInt(), 2);
  // From the third record on; Records(3) starts at the end and is empty.
  EXPECT_EQ(collector.RecordTexts(2), std::vector<std::string>{R"({"event":"c","n":3})"});
  EXPECT_TRUE(collector.Records(3).empty());
  const auto batches = collector.Batches();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].body, body);
  EXPECT_EQ(batches[0].status, 200);
  EXPECT_EQ(batches[1].decoded.records.size(), 1u);
  EXPECT_EQ(collector.RejectionCount(), 0u);

  collector.ClearReceived();
  EXPECT_EQ(collector.RecordCount(), 0u);
  EXPECT_EQ(collector.BatchCount(), 0u);
}

// The HTTP library refuses form bodies over 8 KiB in its ordinary handlers; real
// batches of 30 records with Chinese text get near that.
TEST(LoopbackCollectorTest, AcceptsBodiesLargerThanTheLibraryFormLimit) {
  LoopbackCollector collector;
  // Random letters barely compress, so the body stays well past 8 KiB after gzip and Base64, as
  // the ASSERT_GT checks.
  const std::string json = R"([{"blob":")" + RandomText(40000) + R"("}])";
  ASSERT_GT(Body(json).size(), 20000u);
  ASSERT_EQ(Post(collector, json), 200);
  ASSERT_EQ(collector.RecordCount(), 1u);
  EXPECT_EQ(collector.Records()[0].value["blob"].asString().size(), 40000u);
}

// The rejections must come back in request order with the exact bodies sent; the 404 for another
// path happens before the collector's handler and adds no rejection.
TEST(LoopbackCollectorTest, RefusesWhatItCannotDecodeWith400) {
  LoopbackCollector collector;
  const struct {
    const char* target;
    std::string body;
    const char* reason;
  } cases[] = {
      {"/sa?project=pc", "data_list=%ZZ&gzip=1", "percent escape"},
      {"/sa?project=pc", Body("{}"), "not a JSON array"},
      {"/sa?project=pc", Body(DeeplyNested(5000)), "nested deeper"},
      {"/sa?project=mobile", Body("[{}]"), "project=pc"},
      {"/sa", Body("[{}]"), "project=pc"},
  };
  for (const auto& c : cases) EXPECT_EQ(Post(collector.port(), c.target, c.body), 400) << c.target << " " << c.reason;
  EXPECT_EQ(Post(collector.port(), "/other?project=pc", Body("[{}]")), 404);
  const auto rejections = collector.Rejections();
  ASSERT_EQ(rejections.size(), std::size(cases));
  for (std::size_t i = 0; i < rejections.size(); ++i) {
    EXPECT_NE(rejections[i].reason.find(cases[i].reason), std::string::npos) << rejections[i].reason;
    EXPECT_EQ(rejections[i].body, cases[i].body);
  }
  EXPECT_EQ(collector.BatchCount(), 0u);
  EXPECT_EQ(collector.RecordCount(), 0u);
}

TEST(LoopbackCollectorTest, AnswersAGivenStatusForTheNextRequestsOrAlways) {
  // 201 and 204 are success codes for HTTP, yet their records are still not counted.
  for (const int status : {500, 201, 204}) {
    LoopbackCollector collector;
    collector.AnswerStatus(status, 2);
    EXPECT_EQ(Post(collector, R"([{"n":1}])"), status);
    EXPECT_EQ(Post(collector, R"([{"n":2}])"), status);
    EXPECT_EQ(Post(collector, R"([{"n":3}])"), 200);
    EXPECT_EQ(collector.RecordTexts(), std::vector<std::string>{R"({"n":3})"}) << status;
    const auto batches = collector.Batches();
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].status, status);
    EXPECT_EQ(batches[1].decoded.records.at(0).text, R"({"n":2})");

    collector.AnswerStatus(status);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Post(collector, "[{}]"), status);
    collector.ClearFaults();
    EXPECT_EQ(Post(collector, "[{}]"), 200);
  }
  LoopbackCollector collector;
  collector.AnswerStatus(500, 1);
  // A rejected body leaves the single 500 for the next decoded batch.
  EXPECT_EQ(Post(collector, "not encoded"), 400) << "a refused body does not use up a fault";
  EXPECT_EQ(Post(collector, "[{}]"), 500);
}

TEST(LoopbackCollectorTest, StalledRequestsGetNoAnswerAndKeepNoRecords) {
  LoopbackCollector collector;
  collector.Stall(1);
  // The 300 ms read time-out ends the client's wait while the server still holds the request.
  EXPECT_EQ(Post(collector, R"([{"n":1}])", 300ms), -1) << "the client gives up";
  ASSERT_TRUE(collector.WaitForHeld(5s));
  // Ends the stall, which then stores the batch as 503 and stalled.
  collector.ClearFaults();
  ASSERT_TRUE(collector.WaitForBatches(1, 5s));
  EXPECT_TRUE(collector.Batches()[0].stalled);
  EXPECT_EQ(collector.Batches()[0].status, 503);
  EXPECT_EQ(collector.RecordCount(), 0u);
  // Stall(1) is used up, so the next batch is answered at once.
  EXPECT_EQ(Post(collector, R"([{"n":2}])"), 200) << "one stall only";
}

TEST(LoopbackCollectorTest, DestroyingTheCollectorEndsAStall) {
  // Declared outside the block so the collector is destroyed while the request is still waiting,
  // not at the end of the async call.
  std::future<int> status;
  {
    LoopbackCollector collector;
    collector.Stall();
    status = std::async(std::launch::async,
                        [port = collector.port()] { return Post(port, "/sa?project=pc", Body("[{}]"), 60s); });
    ASSERT_TRUE(collector.WaitForHeld(5s));
  }
  EXPECT_EQ(status.get(), 503);
}

TEST(LoopbackCollectorTest, HeldRequestWaitsForRelease) {
  LoopbackCollector collector;
  collector.HoldNext();
  // The held batch gets the 500 once released, since a hold combines with the status fault.
  collector.AnswerStatus(500, 1);
  auto status = std::async(std::launch::async, [&] { return Post(collector, R"([{"n":1}])"); });
  ASSERT_TRUE(collector.WaitForHeld(5s));
  EXPECT_EQ(collector.BatchCount(), 0u) << "not answered yet";
  // No answer within 50 ms shows the client is still inside its request.
  EXPECT_EQ(status.wait_for(50ms), std::future_status::timeout);
  collector.Release();
  EXPECT_EQ(status.get(), 500);
  EXPECT_EQ(Post(collector, R"([{"n":2}])"), 200) << "only the next request is held";
}

TEST(LoopbackCollectorTest, StopListeningRefusesConnectionsUntilResumed) {
  LoopbackCollector collector;
  const int port = collector.port();
  collector.StopListening();
  httplib::Client client("127.0.0.1", port);
  const auto result = client.Post("/sa?project=pc", Body("[{}]"), "application/x-www-form-urlencoded");
  // With nothing listening the connection itself fails, which httplib reports as
  // Error::Connection.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), httplib::Error::Connection);
  ASSERT_TRUE(collector.ResumeListening());
  EXPECT_EQ(collector.port(), port);
  EXPECT_EQ(Post(collector, R"([{"n":1}])"), 200);
  // Only the post after resuming arrived, so there is one record.
  EXPECT_EQ(collector.RecordCount(), 1u);
}

TEST(LoopbackCollectorTest, ListensOnAGivenPortAndRefusesATakenOne) {
  LoopbackCollector first;
  // Binding a port that is in use fails, because the collector sets SO_REUSEADDR without
  // SO_REUSEPORT.
  EXPECT_THROW(LoopbackCollector second(first.port()), std::runtime_error);
  const int port = first.port();
  first.StopListening();
  // Once `first` has stopped, a new collector can bind the same port at once, while `first` itself
  // still exists.
  LoopbackCollector again(port);
  EXPECT_EQ(again.port(), port);
  EXPECT_EQ(Post(again, "[{}]"), 200);
}

}  // namespace
}  // namespace analytics_collector
