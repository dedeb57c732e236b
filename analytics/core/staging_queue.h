// The staging queue of rendered analytics records and its compressed HTTP transport.
//
// Records wait as JSON text in a bounded queue (1024; the oldest is dropped when it
// overflows). A flush sends them in batches of at most 30, each one POST whose body is
//   "data_list=" + URL-encoded(Base64(gzip("[record,record,...]"))) + "&gzip=1".
// A batch that fails goes back to the head of the queue as far as room allows.
// Records still queued at Close() are written to the staging file, one per line, and
// come back at the head of the queue at the first flush (or close) of the next run.
// Only lines that are whole JSON objects come back; damaged lines are skipped.
//
// Threads: Push, FlushAll and FlushBatch may be called from any thread at any time.
// Two locks, always taken in this order when both are held: the send lock (one batch
// in flight at a time, held across the HTTP transfer), then the queue lock (never held
// across a transfer). Close() must be the last call and run alone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/core/properties.h"

namespace analytics_core {

inline constexpr std::chrono::milliseconds kPostTimeout{3000};

struct HttpResponse {
  int status = -1;   // HTTP status; -1 when the transfer failed
  std::string body;  // the response body; on failure, libcurl's error text
};

// One POST on a fresh libcurl easy handle: no redirects, no extra headers, user agent
// "TarvexAnalytics CPP SDK 0.9", whole-transfer time-out, certificate and host-name
// verification on. Requires curl_global_init to have run. Throws std::runtime_error
// ("Couldn't initialize curl handle") only when no handle can be made. Any thread.
class HttpPostClient {
 public:
  explicit HttpPostClient(std::chrono::milliseconds timeout = kPostTimeout) : timeout_(timeout) {}
  HttpResponse Post(const std::string& url, const std::string& body) const;

 private:
  std::chrono::milliseconds timeout_;
};

// The outcome of the most recent send that reached the HTTP stage, process-wide;
// false at start. Guarded by a mutex of its own; any thread.
bool LastSendOk();
void SetLastSendOk(bool ok);

// Encodes and posts batches to one server URL.
class BatchSender {
 public:
  explicit BatchSender(std::string server_url, std::chrono::milliseconds timeout = kPostTimeout);

  // Posts one batch. True only for HTTP status 200. On failure writes
  // "[analytics] Analytics SDK send failed" to the debug-output channel and
  // "Analytics SDK send failed: <body or error>" to standard error, and sets
  // LastSendOk(false); on success LastSendOk(true). When compression fails it
  // returns false without posting and leaves LastSendOk alone. May throw what
  // HttpPostClient throws.
  bool Send(const std::string& batch_text) const;

  // The request body for `batch_text`, or nothing when compression fails (with
  // zlib's message on standard error).
  static std::optional<std::string> EncodeBody(const std::string& batch_text);

 private:
  std::string server_url_;
  HttpPostClient client_;
};

class EventStagingQueue {
 public:
  static constexpr std::size_t kCapacity = 1024;
  static constexpr std::size_t kBatchSize = 30;

  EventStagingQueue(std::string staging_file_path, std::string server_url,
                    std::chrono::milliseconds post_timeout = kPostTimeout);
  ~EventStagingQueue();
  EventStagingQueue(const EventStagingQueue&) = delete;
  EventStagingQueue& operator=(const EventStagingQueue&) = delete;

  // Renders the record and appends it; drops the oldest record beyond kCapacity.
  void Push(const utils::ObjectNode& record);

  // Sends batches until the queue is empty (true) or a batch fails (false). When
  // `stop` is given and becomes true, no further batch starts and the result is false.
  bool FlushAll(const std::atomic<bool>* stop = nullptr);

  // Sends one batch; true when the queue was empty or the batch was accepted. A
  // failed batch is put back at the head, ahead of records pushed meanwhile, as far
  // as room allows (the oldest of the batch are lost when room is short). An error
  // raised while encoding or sending writes "Exception when flush failed: (<text>) "
  // to standard error and discards the batch.
  bool FlushBatch();

  // Writes every queued record (after the staging file's own, if not yet read) to
  // the staging file, replacing it atomically, and releases the sender. A file that
  // cannot be written is skipped without report. Later flushes return false.
  void Close();

  // A copy of the queued texts, oldest first.
  std::vector<std::string> Snapshot() const;
  std::size_t size() const;

 private:
  // Reads the staging file into the head of the queue once per run; caller holds
  // queue_mutex_.
  void LoadStagingFileLocked();

  const std::string staging_file_path_;
  mutable std::mutex send_mutex_;   // taken first
  mutable std::mutex queue_mutex_;  // taken second
  std::deque<std::string> records_;
  bool staging_pending_ = true;
  std::unique_ptr<BatchSender> sender_;
};

}  // namespace analytics_core
