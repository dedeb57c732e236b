// A small program that the staging-queue tests run as a real process and kill at
// random moments. Each cycle is one run of the queue as the SDK core makes it: open
// the queue on the staging file, queue five records of its own, flush, close.
//
// Usage: analytics_staging_probe STAGING_FILE SERVER_URL POST_TIMEOUT_MS CYCLES
// Prints "ready" once it is about to start the first cycle.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "analytics/core/staging_queue.h"
#include "platform/handle_owners.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s STAGING_FILE SERVER_URL POST_TIMEOUT_MS CYCLES\n", argv[0]);
    return 2;
  }
  const std::string staging_file = argv[1];
  const std::string server_url = argv[2];
  const std::chrono::milliseconds timeout(std::atoi(argv[3]));
  const int cycles = std::atoi(argv[4]);
  const platform::CurlGlobal curl;
  if (!curl.ready()) return 3;
  // Failed sends report on standard error; nobody reads it, and a full pipe would
  // stall the probe.
  if (std::freopen("/dev/null", "w", stderr) == nullptr) return 4;
  std::printf("ready\n");
  std::fflush(stdout);
  for (int cycle = 0; cycle < cycles; ++cycle) {
    analytics_core::EventStagingQueue queue(staging_file, server_url, timeout);
    for (int i = 0; i < 5; ++i) {
      analytics_core::utils::ObjectNode record;
      record.PutString("origin", "probe");
      record.PutInteger("n", cycle * 5 + i);
      queue.Push(record);
    }
    queue.FlushAll();
    queue.Close();
  }
  return 0;
}
