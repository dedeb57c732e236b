// analytics_bench: the cost of queueing and uploading a full staging queue.
//
// Usage: analytics_bench [ROUNDS]   (default 5; medians are reported)
//
// Each round starts a fresh SDK core whose endpoint is the loopback collector, tracks
// 1024 typical installer events (20 properties each, Chinese text included), then
// flushes them: 35 requests of up to 30 records, each gzip-compressed, Base64- and
// URL-encoded. Measured in the same run, for comparison:
//   - the encoding alone (BatchSender::EncodeBody on the same batch texts);
//   - posting the already encoded bodies with a fresh libcurl handle each, which is
//     the HTTP share of a flush;
//   - gzip(1) -9 on each batch text, the reference for the compressed size.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "analytics/collector/loopback_collector.h"
#include "analytics/core/sdk.h"
#include "platform/handle_owners.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using analytics_core::PropertiesNode;
using analytics_core::Sdk;

// Records tracked per round; every throughput figure is this count divided by the measured
// seconds.
constexpr int kRecords = 1024;

// Builds the twenty properties for record n, and several values vary with n. For n = 4:
// download_type is 1, is_first_install is true, error_message is set and ab_group is "A".
PropertiesNode TypicalProperties(int n) {
  PropertiesNode properties;
  properties.PutString("$os", "Windows");
  properties.PutString("$os_version", "10.0.19045");
  properties.PutString("$app_version", "1.7.9");
  properties.PutInteger("$screen_width", 1920);
  properties.PutInteger("$screen_height", 1080);
  properties.PutString("product_name", "Quillmark 写作助手");
  properties.PutString("channel", "官网下载");
  properties.PutString("install_path", "C:\\Program Files (x86)\\Quillmark\\安装目录");
  properties.PutString("download_url", "http://download.quillmark.invalid/software/199");
  properties.PutInteger("download_type", n % 3);
  properties.PutInteger("elapsed_ms", 1000 + n * 17);
  properties.PutNumber("speed_kbps", 812.5 + n % 97 * 3.25);
  properties.PutBool("is_first_install", n % 5 != 0);
  properties.PutString("error_message", n % 4 == 0 ? "网络连接超时，请检查网络设置后重试" : "");
  properties.PutString("ab_group", n % 2 == 0 ? "A" : "B");
  properties.PutString("language", "zh-CN");
  properties.PutString("page", "安装进度页");
  properties.PutString("button", "立即安装");
  properties.PutList("tags", {"新用户", "推广活动", "第" + std::to_string(n % 10) + "批"});
  properties.PutInteger("step", n);
  return properties;
}

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Takes the upper middle value after sorting, so four values give the third smallest. Callers
// always pass at least one value, because rounds is at least 1.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The size of gzip -9's output for `text`.
std::size_t GzipToolSize(const fs::path& folder, const std::string& text) {
  // Writes the text to a file in the bench folder and pipes gzip's output back, counting the bytes
  // without keeping them. The file is overwritten for each batch.
  const fs::path input = folder / "batch.json";
  std::ofstream(input, std::ios::binary) << text;
  const std::string command = "gzip -9 -c < '" + input.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run gzip");
  std::size_t size = 0;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) size += got;
  // A non-zero status from pclose, such as gzip failing, throws and ends the run.
  if (::pclose(pipe) != 0) throw std::runtime_error("gzip failed");
  return size;
}

// Results of one round: four timings in seconds, and sizes summed over every batch the collector
// received.
struct Round {
  double push_seconds = 0;
  double flush_seconds = 0;
  double encode_seconds = 0;
  double post_seconds = 0;
  std::size_t requests = 0;
  std::size_t text_bytes = 0;
  std::size_t body_bytes = 0;
  std::size_t gzip_tool_bytes = 0;
};

Round RunRound(const fs::path& folder, bool measure_gzip_tool) {
  analytics_collector::LoopbackCollector collector;
  const fs::path staging = folder / "staging.txt";
  // Removing the staging file first makes each round start with an empty queue, so the flush sends
  // only this round's 1024 records.
  fs::remove(staging);
  if (!Sdk::Init(staging.string(), collector.Url(), "bench-device", false)) throw std::runtime_error("Sdk::Init");

  std::vector<PropertiesNode> events;
  for (int n = 0; n < kRecords; ++n) events.push_back(TypicalProperties(n));

  Round round;
  // The properties are built before the clock starts, so push_seconds covers the TrackEvent calls
  // alone.
  const auto push_start = Clock::now();
  for (const auto& properties : events) Sdk::TrackEvent("InstallProgress", properties);
  round.push_seconds = Seconds(Clock::now() - push_start);

  const auto flush_start = Clock::now();
  // FlushAll runs before Shutdown, so the timed flush is the one that delivers the queue. Delivery
  // is then confirmed by the collector seeing all 1024 records within ten seconds.
  const bool flushed = Sdk::instance->staging_queue->FlushAll();
  round.flush_seconds = Seconds(Clock::now() - flush_start);
  Sdk::Shutdown();
  if (!flushed || !collector.WaitForRecords(kRecords, std::chrono::seconds(10))) {
    throw std::runtime_error("the flush did not deliver every record");
  }

  const auto batches = collector.Batches();
  round.requests = batches.size();
  for (const auto& batch : batches) {
    round.text_bytes += batch.decoded.json_text.size();
    round.body_bytes += batch.body.size();
    if (measure_gzip_tool) round.gzip_tool_bytes += GzipToolSize(folder, batch.decoded.json_text);
  }

  const auto encode_start = Clock::now();
  for (const auto& batch : batches) {
    // Re-encoding each received text must give exactly the body that arrived, which both checks
    // the encoder and times it on the same input.
    if (analytics_core::BatchSender::EncodeBody(batch.decoded.json_text) != batch.body) {
      throw std::runtime_error("encoding differs from what was sent");
    }
  }
  round.encode_seconds = Seconds(Clock::now() - encode_start);

  // One client posts every stored body again to the collector; any status other than 200 ends the
  // run.
  const analytics_core::HttpPostClient client;
  const auto post_start = Clock::now();
  for (const auto& batch : batches) {
    if (client.Post(collector.Url(), batch.body).status != 200) throw std::runtime_error("reference post failed");
  }
  round.post_seconds = Seconds(Clock::now() - post_start);
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  // A missing argument gives 5 rounds, and a non-numeric or non-positive one is raised to 1.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const platform::CurlGlobal curl;
  if (!curl.ready()) return 1;
  std::string pattern = (fs::temp_directory_path() / "tarvex-analytics-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path folder = pattern;

  std::vector<double> push, flush, encode, post;
  Round first;
  try {
    for (int i = 0; i < rounds; ++i) {
      // Only the first round runs gzip(1), so every size figure printed later comes from that
      // round.
      const Round round = RunRound(folder, i == 0);
      if (i == 0) first = round;
      // Each timing becomes a rate: 1024 records in 0.5 s gives 2048 records/s.
      push.push_back(kRecords / round.push_seconds);
      flush.push_back(kRecords / round.flush_seconds);
      encode.push_back(kRecords / round.encode_seconds);
      post.push_back(kRecords / round.post_seconds);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "analytics_bench: %s\n", error.what());
    fs::remove_all(folder);
    return 1;
  }
  fs::remove_all(folder);

  std::printf("analytics_bench: %d records of 20 properties, %zu requests, median of %d rounds\n", kRecords,
              first.requests, rounds);
  std::printf("  push (TrackEvent: assembly, rendering, queueing)  %10.0f records/s\n", Median(push));
  std::printf("  flush (FlushAll to the loopback collector)        %10.0f records/s\n", Median(flush));
  std::printf("    encoding alone (gzip -9, Base64, URL escapes)   %10.0f records/s\n", Median(encode));
  std::printf("    reference: posting the encoded bodies alone     %10.0f records/s\n", Median(post));
  std::printf("  batch text (uncompressed)        %9zu bytes\n", first.text_bytes);
  // The ratios divide the first round's sums, so bodies of 30000 bytes over a text of 120000 bytes
  // print 0.250.
  std::printf("  request bodies                   %9zu bytes  %.3f of the batch text\n", first.body_bytes,
              static_cast<double>(first.body_bytes) / static_cast<double>(first.text_bytes));
  std::printf("  reference: gzip(1) -9 per batch  %9zu bytes  %.3f of the batch text\n", first.gzip_tool_bytes,
              static_cast<double>(first.gzip_tool_bytes) / static_cast<double>(first.text_bytes));
  std::printf("  request bodies / gzip(1) output  %.3f (Base64 and URL escaping)\n",
              static_cast<double>(first.body_bytes) / static_cast<double>(first.gzip_tool_bytes));
  return 0;
}
