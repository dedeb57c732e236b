/*
 * Exercises EventStagingQueue end to end against a real loopback collector that decodes each POST
 * body back into its records. A fixture gives every test a fresh temporary folder for the staging
 * file and a collector whose answers can be scripted (status codes, held, stalled or refused
 * requests). The tests cover the queue bound, batching and body encoding, the put-back of failed
 * batches, reloading the staging file, Close, a two-run round trip through Sdk, a child process
 * killed mid-cycle, and concurrent pushes and flushes.
 */
#include "analytics/core/staging_queue.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analytics/collector/batch_decoding.h"
#include "analytics/collector/loopback_collector.h"
#include "analytics/core/json_text.h"
#include "analytics/core/sdk.h"
#include "platform/child_process.h"
#include "platform/debug_output.h"
#include "testing/capture_stderr.h"
#include "testing/curl_environment.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace analytics_core {
namespace {

namespace fs = std::filesystem;
using analytics_collector::LoopbackCollector;
using namespace std::chrono_literals;

// Registered during static initialization, so gtest sets it up before any test runs;
// HttpPostClient requires curl_global_init to have run before any POST.
[[maybe_unused]] ::testing::Environment* const curl_environment = tarvex_test::AddCurlEnvironment();

// A record as the SDK would queue it, numbered, with text that needs escaping and
// is not ASCII.
utils::ObjectNode Record(int number, std::string_view origin = "main") {
  // Built with ObjectNode, as the SDK builds its records, so the texts the tests compare are
  // exactly what Push renders.
  utils::ObjectNode record;
  record.PutInteger("n", number);
  record.PutString("origin", origin);
  // The quote, tab and backslash must survive JSON escaping, gzip, Base64 and URL encoding
  // unchanged.
  record.PutString("text", "记录 \"" + std::to_string(number) + "\"\t\\");
  return record;
}
std::string Text(int number, std::string_view origin = "main") { return Record(number, origin).ToJsonText(); }

// Texts of the records numbered first to last.
std::vector<std::string> Texts(int first, int last) {
  std::vector<std::string> texts;
  for (int n = first; n <= last; ++n) texts.push_back(Text(n));
  return texts;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using tarvex_test::ReadFile;
using tarvex_test::StderrOf;
using tarvex_test::WriteFile;

// A staging queue in a temporary folder that sends to a real loopback collector.
class StagingQueueTest : public testing::Test {
 protected:
  fs::path staging_path() const { return folder_.path() / "staging.txt"; }

  // Every queue uses the same staging path, so a queue made later in a test reads what an earlier
  // one left there.
  std::unique_ptr<EventStagingQueue> MakeQueue(std::chrono::milliseconds timeout = kPostTimeout) {
    return std::make_unique<EventStagingQueue>(staging_path().string(), collector_.Url(), timeout);
  }

  static void PushRange(EventStagingQueue& queue, int first, int last) {
    for (int n = first; n <= last; ++n) queue.Push(Record(n));
  }

  // Runs `call` on another thread while the collector holds its request, pushes the
  // records numbered first to last while the request waits, then lets it finish.
  template <typename Call>
  bool PushDuringRequest(EventStagingQueue& queue, int first, int last, Call call) {
    // While the collector holds the request, the flushing thread holds the send lock and the batch
    // sits in in_flight_, out of records_; pushes made now land behind the space the batch would
    // return to.
    collector_.HoldNext();
    auto outcome = std::async(std::launch::async, call);
    // EXPECT rather than ASSERT, so Release still runs and the async call can finish even when the
    // wait fails.
    EXPECT_TRUE(collector_.WaitForHeld(10s));
    PushRange(queue, first, last);
    collector_.Release();
    return outcome.get();
  }

  tarvex_test::TempDir folder_{"tarvex-staging"};
  LoopbackCollector collector_;
};

TEST_F(StagingQueueTest, KeepsTheNewest1024Records) {
  auto queue = MakeQueue();
  PushRange(*queue, 1, 1025);
  EXPECT_EQ(queue->size(), EventStagingQueue::kCapacity);
  // 1025 pushes against a capacity of 1024 drop exactly one record, record 1.
  EXPECT_EQ(queue->Snapshot(), Texts(2, 1025)) << "the first record pushed is the one dropped";
}

TEST_F(StagingQueueTest, SendsBatchesOf30InQueueOrder) {
  auto queue = MakeQueue();
  EXPECT_TRUE(queue->FlushAll()) << "an empty queue flushes at once";
  EXPECT_EQ(collector_.BatchCount(), 0u);

  // 65 records give batches of 30, 30 and 5.
  PushRange(*queue, 1, 65);
  EXPECT_TRUE(queue->FlushAll());
  EXPECT_EQ(queue->size(), 0u);
  EXPECT_TRUE(LastSendOk());

  const auto batches = collector_.Batches();
  ASSERT_EQ(batches.size(), 3u);
  const std::vector<std::vector<std::string>> expected = {Texts(1, 30), Texts(31, 60), Texts(61, 65)};
  for (std::size_t i = 0; i < batches.size(); ++i) {
    std::vector<std::string> texts;
    for (const auto& record : batches[i].decoded.records) texts.push_back(record.text);
    EXPECT_EQ(texts, expected[i]) << "batch " << i;
    std::string array = "[";
    // The comma is prepended only once the string holds more than "[", so the first element gets
    // none.
    for (const auto& text : expected[i]) array += (array.size() > 1 ? "," : "") + text;
    EXPECT_EQ(batches[i].decoded.json_text, array + "]") << "no white space in the batch text";
  }
  const auto records = collector_.Records();
  ASSERT_EQ(records.size(), 65u);
  // Index 6 is record 7; this checks that the escaped text decodes back to the original
  // characters.
  EXPECT_EQ(records[6].value["text"].asString(), "记录 \"7\"\t\\");
  EXPECT_EQ(records[64].value["n"].asInt(), 65);
}

TEST_F(StagingQueueTest, RequestBodyIsAFormFieldOfEscapedBase64Gzip) {
  auto queue = MakeQueue();
  // Varied batches, so that the Base64 texts hold "+", "/" and "=" to be escaped.
  std::set<char> base64_symbols;
  // Round `size` pushes size + 1 records, e.g. size 3 pushes 300 to 303; each round stays under
  // 30, so it is one batch, and the 12 rounds give 12 batches of different lengths.
  for (int size = 1; size <= 12; ++size) {
    PushRange(*queue, 100 * size, 100 * size + size);
    ASSERT_TRUE(queue->FlushAll());
  }
  const auto batches = collector_.Batches();
  ASSERT_EQ(batches.size(), 12u);
  for (const auto& batch : batches) {
    const std::string& body = batch.body;
    ASSERT_TRUE(body.starts_with("data_list=")) << body;
    ASSERT_TRUE(body.ends_with("&gzip=1")) << body;
    // 10 is the length of "data_list=" and 7 that of "&gzip=1", so this is the encoded field
    // alone.
    const std::string field = body.substr(10, body.size() - 10 - 7);
    // Only RFC 3986 unreserved characters and percent escapes may appear.
    EXPECT_EQ(field.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789%-._~"),
              std::string::npos)
        << "no raw '+', '/', '=' or line break: " << field;
    for (std::size_t at = field.find('%'); at != std::string::npos; at = field.find('%', at + 1)) {
      ASSERT_LE(at + 3, field.size());
      EXPECT_EQ(field.substr(at + 1, 2).find_first_not_of("0123456789ABCDEF"), std::string::npos)
          << "escapes in upper-case hexadecimal: " << field.substr(at, 3);
    }
    const auto base64 = analytics_collector::UrlDecode(field);
    ASSERT_TRUE(base64);
    EXPECT_EQ(base64->find_first_of("\r\n"), std::string::npos) << "Base64 without line breaks";
    for (const char c : *base64) {
      if (c == '+' || c == '/' || c == '=') base64_symbols.insert(c);
    }
    const auto gzip = analytics_collector::Base64Decode(*base64);
    ASSERT_TRUE(gzip);
    ASSERT_GE(gzip->size(), 10u);
    // Bytes 0 and 1 are the gzip magic number, byte 2 the compression method; byte 8 is the XFL
    // flag, where 2 marks maximum compression.
    EXPECT_EQ(static_cast<unsigned char>((*gzip)[0]), 0x1F);
    EXPECT_EQ(static_cast<unsigned char>((*gzip)[1]), 0x8B);
    EXPECT_EQ((*gzip)[2], Z_DEFLATED);
    EXPECT_EQ((*gzip)[8], 2) << "the gzip header marks the strongest compression";
    // Re-encoding the decoded batch text reproduces the body byte for byte, so EncodeBody is
    // deterministic.
    EXPECT_EQ(BatchSender::EncodeBody(batch.decoded.json_text), body);
  }
  EXPECT_EQ(base64_symbols, (std::set<char>{'+', '/', '='})) << "the escapes were exercised";
}

TEST_F(StagingQueueTest, FailedBatchGoesBackAheadOfRecordsPushedMeanwhile) {
  auto queue = MakeQueue();
  PushRange(*queue, 1, 65);
  // The next request only is answered with 500; the retry at the end of the test is accepted.
  collector_.AnswerStatus(500, 1);
  std::string errors;
  const bool flushed = PushDuringRequest(*queue, 66, 70, [&] {
    bool result = false;
    errors = StderrOf([&] { result = queue->FlushAll(); });
    return result;
  });
  EXPECT_FALSE(flushed);
  EXPECT_EQ(collector_.BatchCount(), 1u) << "FlushAll stops at the first failed batch";
  // Records 1 to 30 return ahead of 66 to 70, and 31 to 65 were never taken out, giving 1 to 70 in
  // order.
  EXPECT_EQ(queue->Snapshot(), Texts(1, 70));
  EXPECT_FALSE(LastSendOk());
  EXPECT_EQ(errors, "Analytics SDK send failed: answered 500 on request\n");

  // The retry sends everything, proving that nothing was duplicated or reordered by the put-back.
  EXPECT_TRUE(queue->FlushAll());
  EXPECT_EQ(collector_.RecordTexts(), Texts(1, 70));
}

TEST_F(StagingQueueTest, FailedBatchGoesBackOnlyAsFarAsRoomAllows) {
  const struct {
    int pushed_during;
    int first_put_back;
  } cases[] = {
      {5, 1},      // room for the whole batch
      {1010, 17},  // room 14: the last 14 of the batch
      {1023, 30},  // room 1
      {1024, 31},  // queue full: the batch is lost
      {1030, 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pushed_during);
    // The collector outlives the loop, so each case clears what the previous one delivered.
    collector_.ClearReceived();
    auto queue = MakeQueue();
    PushRange(*queue, 1, 30);
    collector_.AnswerStatus(500, 1);
    testing::internal::CaptureStderr();
    // Pushing during the held request leaves records_ with min(pushed_during, 1024) records; the
    // room left is 1024 minus that, and only the newest of the batch fill it.
    EXPECT_FALSE(PushDuringRequest(*queue, 1001, 1000 + c.pushed_during, [&] { return queue->FlushBatch(); }));
    testing::internal::GetCapturedStderr();
    // Pushes beyond 1024 drop the oldest of their own, e.g. 1030 pushes keep 1007 to 2030.
    const int first_kept_push = 1001 + std::max(0, c.pushed_during - 1024);
    // For 1010 pushes the room is 14, so batch records 17 to 30 come back, then 1001 to 2010.
    const auto expected = Concat(c.first_put_back <= 30 ? Texts(c.first_put_back, 30) : std::vector<std::string>{},
                                 Texts(first_kept_push, 1000 + c.pushed_during));
    EXPECT_EQ(queue->size(), expected.size());
    // Compared with == so that a failure does not print a thousand records.
    EXPECT_TRUE(queue->Snapshot() == expected);
  }
}

TEST_F(StagingQueueTest, OnlyStatus200IsSuccess) {
  // The debug-output message goes to the channel named by TARVEX_DEBUG_CHANNEL, so pointing it at
  // this listener lets the test receive it.
  platform::DebugOutputListener listener("tarvex-staging-test-" + std::to_string(::getpid()));
  ASSERT_TRUE(listener.ok());
  ::setenv("TARVEX_DEBUG_CHANNEL", listener.channel_name().c_str(), 1);
  auto queue = MakeQueue();
  for (const int status : {201, 204, 302, 404, 503}) {
    SCOPED_TRACE(status);
    PushRange(*queue, 1, 3);
    // Each status starts from a success, so the switch of LastSendOk to false is observed every
    // time.
    ASSERT_TRUE(queue->FlushAll()) << "a success first";
    ASSERT_TRUE(LastSendOk());

    PushRange(*queue, 4, 6);
    collector_.AnswerStatus(status, 1);
    const std::string errors = StderrOf([&] { EXPECT_FALSE(queue->FlushBatch()); });
    const std::string reply =
        status == 204 ? "" : "answered " + std::to_string(status) + " on request";  // 204 has no body
    EXPECT_EQ(errors, "Analytics SDK send failed: " + reply + "\n");
    EXPECT_FALSE(LastSendOk());
    EXPECT_EQ(queue->Snapshot(), Texts(4, 6));
    // The listener gets exactly the debug-output text, without the body that standard error
    // carries.
    EXPECT_EQ(listener.Receive(5s), "[analytics] Analytics SDK send failed");
    EXPECT_EQ(collector_.Batches().back().status, status);
    EXPECT_TRUE(queue->FlushAll());
    EXPECT_EQ(queue->size(), 0u);
  }
  ::unsetenv("TARVEX_DEBUG_CHANNEL");
}

TEST_F(StagingQueueTest, RefusedConnectionFailsAndKeepsTheRecords) {
  auto queue = MakeQueue();
  PushRange(*queue, 1, 1);
  ASSERT_TRUE(queue->FlushAll());
  ASSERT_TRUE(LastSendOk());

  // With the port closed, libcurl's own error text becomes the message.
  collector_.StopListening();
  PushRange(*queue, 2, 40);
  // Records 2 to 40 make two batches, but FlushAll stops after the first fails, and that batch
  // goes back in front of 31 to 40.
  const std::string errors = StderrOf([&] { EXPECT_FALSE(queue->FlushAll()); });
  EXPECT_EQ(errors, "Analytics SDK send failed: Couldn't connect to server\n");
  EXPECT_FALSE(LastSendOk());
  EXPECT_EQ(queue->Snapshot(), Texts(2, 40));

  ASSERT_TRUE(collector_.ResumeListening());
  EXPECT_TRUE(queue->FlushAll());
  EXPECT_EQ(collector_.RecordTexts(), Texts(1, 40));
}

TEST_F(StagingQueueTest, StalledServerTimesOutAndTheBatchStays) {
  // A 300 ms time-out keeps the test short; the next test uses the real 3 s default.
  auto queue = MakeQueue(300ms);
  PushRange(*queue, 1, 2);
  collector_.Stall();
  const std::string errors = StderrOf([&] { EXPECT_FALSE(queue->FlushAll()); });
  EXPECT_TRUE(errors.starts_with("Analytics SDK send failed: Timeout was reached")) << errors;
  EXPECT_FALSE(LastSendOk());
  EXPECT_EQ(queue->Snapshot(), Texts(1, 2));

  collector_.ClearFaults();
  EXPECT_TRUE(queue->FlushAll());
  // The stalled request also reaches the collector, so two batches are awaited before the records
  // are compared.
  ASSERT_TRUE(collector_.WaitForBatches(2, 5s));
  EXPECT_EQ(collector_.RecordTexts(), Texts(1, 2)) << "the stalled copy does not count";
}

// The transport's own 3-second time-out.
TEST_F(StagingQueueTest, StalledServerTimesOutWithTheRealTimeout) {
  auto queue = MakeQueue();
  PushRange(*queue, 1, 31);
  // Only the first batch of records 1 to 30 stalls; FlushAll stops there and record 31 stays
  // behind it.
  collector_.Stall(1);
  EXPECT_NE(StderrOf([&] { EXPECT_FALSE(queue->FlushAll()); }).find("Timeout was reached"), std::string::npos);
  EXPECT_FALSE(LastSendOk());
  EXPECT_EQ(queue->Snapshot(), Texts(1, 31));
}

// Records from the staging file of an earlier run go out first.
TEST_F(StagingQueueTest, StagingFileTable) {
  const std::string a = Text(101, "file"), b = Text(102, "file"), c = Text(103, "file");
  // Half a record: a line that a crash while writing could leave.
  const std::string cut = c.substr(0, c.size() / 2);
  // Cut after an inner object, so that the line still ends in "}".
  const std::string cut_at_brace = std::string(R"({"lib":{"$lib":"cpp"},"n":1})").substr(0, 21);
  ASSERT_EQ(cut_at_brace.back(), '}');
  utils::ObjectNode every_kind = Record(104, "file");
  every_kind.PutNumber("number", 0.5);
  every_kind.PutBool("yes", true);
  // Includes a control byte and a byte that is not valid UTF-8, to check they are written and read
  // back losslessly.
  every_kind.PutList("list", {"x", "\x01\xFF", "\"y\""});
  every_kind.PutDateTime("when", 1600000000, 250);
  every_kind.PutObject("nested", Record(1));
  const std::string d = every_kind.ToJsonText();

  const struct {
    const char* name;
    std::optional<std::string> content;  // nothing: no file at all
    std::vector<std::string> loaded;
  } cases[] = {
      {"lines in CR LF", a + "\r\n" + b + "\r\n" + c + "\r\n", {a, b, c}},
      {"lines in LF, last without an end", a + "\n" + b + "\n" + c, {a, b, c}},
      {"empty and unclosed lines", a + "\r\n\r\n" + b + "\r\n{\"x\":1\r\n" + c + "\r\n", {a, b, c}},
      {"junk lines",
       "junk\r\n" + a + "\r\n\x01\x02\xFF\r\n{\r\n}\r\n" + std::string("{\0}", 3) + "\r\n" + b + "\r\n",
       {a, b}},
      {"truncated mid-line", a + "\r\n" + b + "\r\n" + cut, {a, b}},
      {"truncated after an inner object", a + "\r\n" + cut_at_brace + "\r\n", {a}},
      {"braces around junk", "{junk}\r\n{\"a\":1} {\"b\":2}\r\n" + a + "\r\n", {a}},
      {"every kind of value", d + "\r\n", {d}},
      {"empty file", "", {}},
      {"missing file", std::nullopt, {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    collector_.ClearReceived();
    // Removed first so that the "missing file" row really has no file.
    fs::remove(staging_path());
    if (row.content) WriteFile(staging_path(), *row.content);
    auto queue = MakeQueue();
    PushRange(*queue, 1, 2);
    EXPECT_TRUE(queue->FlushAll());
    // The file's records go out ahead of the two pushed after the queue was made, in file order.
    EXPECT_EQ(collector_.RecordTexts(), Concat(row.loaded, Texts(1, 2)));
    EXPECT_EQ(collector_.RejectionCount(), 0u);
    EXPECT_TRUE(fs::is_regular_file(staging_path()));
    // After the accepted batch the file is rewritten with what is still queued, which is nothing.
    EXPECT_EQ(ReadFile(staging_path()), "") << "the file is emptied once read";
  }
}

// A line nested beyond jsoncpp's own limit made its strict reader throw through
// every flush and close, and through every later start.
TEST_F(StagingQueueTest, DeeplyNestedStagingLineIsDroppedWithAMessage) {
  const std::string a = Text(101, "file"), b = Text(102, "file");
  // 3000 nested arrays go far past the 64-level limit named in the expected message.
  const std::string deep = "{\"a\":" + std::string(3000, '[') + std::string(3000, ']') + "}";
  const struct {
    const char* name;
    void (*read)(EventStagingQueue&);
  } readers[] = {
      {"FlushAll", [](EventStagingQueue& queue) { EXPECT_TRUE(queue.FlushAll()); }},
      {"FlushBatch", [](EventStagingQueue& queue) { EXPECT_TRUE(queue.FlushBatch()); }},
      {"Close", [](EventStagingQueue& queue) { queue.Close(); }},
  };
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    collector_.ClearReceived();
    // The deep line sits between two good lines, so reading must continue past it.
    WriteFile(staging_path(), a + "\r\n" + deep + "\r\n" + b + "\r\n");
    auto queue = MakeQueue();
    const std::string errors = StderrOf([&] { reader.read(*queue); });
    EXPECT_NE(errors.find("Analytics staging line dropped: nested deeper than 64 levels"), std::string::npos) << errors;
    if (std::string(reader.name) == "Close") {
      // Close rewrites the file from the queue, so the deep line disappears while a and b keep
      // their order.
      EXPECT_EQ(ReadFile(staging_path()), a + "\r\n" + b + "\r\n");
    } else {
      EXPECT_EQ(collector_.RecordTexts(), (std::vector<std::string>{a, b}));
    }
  }
}

TEST_F(StagingQueueTest, StagingPathNamingAFolderLoadsNothingAndKeepsNothing) {
  // A folder at the staging path can be neither read nor replaced.
  fs::create_directory(staging_path());
  auto queue = MakeQueue();
  PushRange(*queue, 1, 2);
  EXPECT_TRUE(queue->FlushAll());
  EXPECT_EQ(collector_.RecordTexts(), Texts(1, 2));
  PushRange(*queue, 3, 4);
  queue->Close();
  EXPECT_TRUE(fs::is_directory(staging_path()));
  // The single entry is the folder itself; a rewrite that cannot rename over it leaves no
  // temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 1) << "no stray file";
}

TEST_F(StagingQueueTest, CloseWritesTheQueueAfterTheFilesOwnRecords) {
  const struct {
    int queued;
    int file_lines;
    int first_file_line_kept;
  } cases[] = {
      {5, 3, 1},       // room for all of the file
      {1020, 10, 7},   // room 4: the newest 4 lines of the file
      {1024, 10, 11},  // no room: the file's records are discarded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queued);
    std::string file;
    std::vector<std::string> file_records;
    for (int line = 1; line <= c.file_lines; ++line) {
      file += Text(5000 + line, "file") + "\r\n";
      if (line >= c.first_file_line_kept) file_records.push_back(Text(5000 + line, "file"));
    }
    WriteFile(staging_path(), file);
    auto queue = MakeQueue();
    PushRange(*queue, 1, c.queued);
    queue->Close();
    std::string expected;
    // File records come first, then the queued ones; Close writes each with a CR LF ending.
    for (const auto& text : Concat(file_records, Texts(1, c.queued))) expected += text + "\r\n";
    EXPECT_TRUE(ReadFile(staging_path()) == expected);
  }
}

// Records queued at Shutdown are sent first by the next run's first flush.
TEST_F(StagingQueueTest, StagingFileRoundTripAcrossTwoSdkLifetimes) {
  // The first run only tracks and shuts down; Shutdown must leave the records in the file without
  // sending any.
  ASSERT_TRUE(Sdk::Init(staging_path().string(), collector_.Url(), "device-1", false));
  for (int i = 0; i < 5; ++i) Sdk::TrackEvent("before_" + std::to_string(i), PropertiesNode());
  const auto first_run = Sdk::instance->staging_queue->Snapshot();
  Sdk::Shutdown();
  EXPECT_EQ(collector_.BatchCount(), 0u);

  ASSERT_TRUE(Sdk::Init(staging_path().string(), collector_.Url(), "device-1", false));
  PropertiesNode properties;
  properties.PutString("stage", "第二次");
  Sdk::TrackEvent("after", properties);
  const auto second_run = Sdk::instance->staging_queue->Snapshot();
  // The file is read lazily, so the second run's queue holds only its own new event until it
  // flushes.
  ASSERT_EQ(second_run.size(), 1u) << "the file is read at the first flush, not at Init";
  EXPECT_TRUE(Sdk::instance->staging_queue->FlushAll());
  Sdk::Shutdown();

  // The first run's five records reach the collector before the second run's one.
  EXPECT_EQ(collector_.RecordTexts(), Concat(first_run, second_run));
  const auto records = collector_.Records();
  ASSERT_EQ(records.size(), 6u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(records[i].value["event"].asString(), "before_" + std::to_string(i));
  EXPECT_EQ(records[5].value["properties"]["stage"].asString(), "第二次");
  EXPECT_EQ(ReadFile(staging_path()), "") << "nothing left for a third run";
}

// A real process runs the queue cycle after cycle (load, queue its own records,
// flush, close) and is killed at a random moment. Whatever the moment, every record
// that was staged before it started is either still in the staging file or was
// accepted by the collector, and the file holds only whole records.
TEST_F(StagingQueueTest, StagingFileSurvivesAProcessKilledAtRandomMoments) {
  constexpr int kRounds = 8;
  constexpr int kStaged = 40;
  std::random_device seed_source;
  // A fresh seed each run, printed through SCOPED_TRACE so a failing kill time can be reproduced.
  const unsigned seed = seed_source();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::uniform_int_distribution<int> kill_after_ms(0, 250);

  const struct {
    const char* name;
    void (*fault)(LoopbackCollector&);
    void (*repair)(LoopbackCollector&);
  } collectors[] = {
      {"collector refusing connections", [](LoopbackCollector& collector) { collector.StopListening(); },
       [](LoopbackCollector& collector) { ASSERT_TRUE(collector.ResumeListening()); }},
      {"collector stalling", [](LoopbackCollector& collector) { collector.Stall(); },
       [](LoopbackCollector& collector) { collector.ClearFaults(); }},
      {"collector accepting", [](LoopbackCollector&) {}, [](LoopbackCollector&) {}},
  };
  for (const auto& mode : collectors) {
    SCOPED_TRACE(mode.name);
    // The fault is applied once per mode and repaired after all its rounds, so the probe meets the
    // same collector behaviour in every round.
    mode.fault(collector_);
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      collector_.ClearReceived();
      std::vector<std::string> staged;
      std::string file;
      for (int n = 0; n < kStaged; ++n) {
        staged.push_back(Text(round * 1000 + n, "staged"));
        file += staged.back() + "\r\n";
      }
      // Each round numbers its records from round * 1000, so records of different rounds never
      // compare equal.
      WriteFile(staging_path(), file);

      auto started = platform::ChildProcess::Start("\"" STAGING_PROBE_PATH "\" \"" + staging_path().string() + "\" \"" +
                                                   collector_.Url() + "\" 200 50");
      ASSERT_TRUE(started.process) << started.error;
      platform::ChildProcess& probe = *started.process;
      char ready[6];
      // The probe writes to its output once running; the kill delay is measured from there.
      const auto read = probe.Read(platform::ChildStream::kOutput, ready, 10s);
      ASSERT_EQ(read.status, platform::PipeRead::Status::kData);
      std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms(random)));
      // The kill lands at any point in the probe's load, flush and close cycle.
      probe.Terminate();
      probe.Wait();

      const std::string content = ReadFile(staging_path());
      // A file cut off mid-write would end without CR LF; atomic replacement must prevent that.
      ASSERT_TRUE(content.empty() || content.ends_with("\r\n")) << "cut short: " << content;
      std::set<std::string> kept;
      for (std::size_t start = 0; start < content.size();) {
        // The CR LF ending asserted above guarantees find never returns npos here.
        const std::size_t end = content.find("\r\n", start);
        const std::string line = content.substr(start, end - start);
        Json::Value value;
        std::string error;
        EXPECT_TRUE(ParseUntrustedJson(line, value, error) && value.isObject()) << "malformed line: " << line;
        kept.insert(line);
        start = end + 2;
      }
      // A record accepted by the collector may have been removed from the file; either place
      // counts as kept.
      for (const std::string& text : collector_.RecordTexts()) kept.insert(text);
      int lost = 0;
      for (const std::string& text : staged) lost += kept.count(text) == 0 ? 1 : 0;
      EXPECT_EQ(lost, 0) << "of " << kStaged << " staged records";
    }
    mode.repair(collector_);
  }
}

// Pushes from several threads while two threads flush, with failures on the way:
// every record arrives exactly once and each thread's records keep their order.
TEST_F(StagingQueueTest, ConcurrentPushesDuringFlushes) {
  constexpr int kThreads = 4;
  // 4 × 200 = 800 stays under 1024, so neither pushes nor put-backs can drop a record.
  constexpr int kPerThread = 200;  // 800 in all: within the bound, so nothing may be lost
  auto queue = MakeQueue();
  // Six failures make put-backs happen while other threads keep pushing.
  collector_.AnswerStatus(500, 6);
  testing::internal::CaptureStderr();

  std::atomic<int> pushers_left = kThreads;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kPerThread; ++n) {
        queue->Push(Record(n, "thread" + std::to_string(t)));
        if (n % 16 == 0) std::this_thread::yield();
      }
      --pushers_left;
    });
  }
  for (int f = 0; f < 2; ++f) {
    threads.emplace_back([&] {
      // Flushers run until every pusher is done; the final drain below sends the rest.
      while (pushers_left > 0) {
        queue->FlushAll();
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Loops until a flush succeeds; the collector fails at most six requests, so this ends.
  while (!queue->FlushAll()) {
  }
  testing::internal::GetCapturedStderr();

  const auto records = collector_.Records();
  EXPECT_EQ(records.size(), static_cast<std::size_t>(kThreads * kPerThread));
  std::set<std::string> seen;
  std::vector<int> next(kThreads, 0);
  for (const auto& record : records) {
    EXPECT_TRUE(seen.insert(record.text).second) << "duplicate " << record.text;
    // "thread" is six characters, so the remainder is the pushing thread's index.
    const auto thread = static_cast<std::size_t>(std::stoul(record.value["origin"].asString().substr(6)));
    ASSERT_LT(thread, next.size()) << record.text;
    // Within one thread, n must rise by exactly one from record to record; a put-back batch out of
    // place or a record sent twice breaks it.
    EXPECT_EQ(record.value["n"].asInt(), next[thread]) << "order of thread " << thread;
    next[thread] = record.value["n"].asInt() + 1;
  }
  // Every thread's last record, 199, arrived, so next ends at 200 for each.
  EXPECT_EQ(next, std::vector<int>(kThreads, kPerThread));
  EXPECT_EQ(queue->size(), 0u);
}

}  // namespace
}  // namespace analytics_core
