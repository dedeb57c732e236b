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
// The staging file is never emptied ahead of time: a record read from it stays in it
// until the collector has accepted the batch that carried it. After every accepted
// batch the file is rewritten with what is still queued, and every write of the file
// replaces it whole (a new file renamed over the old one), so a process killed at any
// moment leaves either the old file or the new one, never a part.
//
// Crash save. Once PrepareCrashSave has run, SaveArmedQueueForCrash (from a fatal-
// signal handler) writes the batch in flight, the queued records and the prepared
// crash records to the staging file; the next run sends them first.
//
// Threads: Push, FlushAll and FlushBatch may be called from any thread at any time.
// Two locks, always taken in this order when both are held: the send lock (one batch
// in flight at a time, held across the HTTP transfer), then the queue lock (never held
// across a transfer). Close() must be the last call and run alone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/core/properties.h"
#include "platform/unique_fd.h"

namespace analytics_core {

inline constexpr std::chrono::milliseconds kPostTimeout{3000};

// The time written into records prepared for a crash save (see PrepareCrashSave):
// thirteen digits, as wide as any time in milliseconds until the year 2286.
inline constexpr std::int64_t kCrashTimePlaceholder = 9999999999999;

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
  // cannot be written is skipped without report. Later flushes return false. Ends
  // the crash save of this queue.
  void Close();

  // Makes this queue the one that SaveArmedQueueForCrash writes out, replacing an
  // earlier one. Reads the staging file now (if not yet read), so that everything
  // the file holds is in memory when a crash comes; opens "<staging file>.crash" for
  // the crash save to write into; and keeps `crash_records`, rendered record texts
  // that the crash save appends after the queue. In each of them the first number
  // kCrashTimePlaceholder after "time": (counted from the end) is replaced by the
  // time of the crash in milliseconds. False when the crash file cannot be opened
  // (the queue is then not armed). Any thread, not concurrently with Close.
  bool PrepareCrashSave(std::vector<std::string> crash_records);

  // The crash save, for a fatal-signal handler or std::terminate on any thread: writes
  // the batch in flight, the queued records and the prepared crash records, one per
  // line, to the crash file and renames it over the staging file. Async-signal-safe:
  // it allocates nothing, and takes the queue lock only by trying (for up to about
  // two seconds, since another thread may hold it briefly); when the lock stays taken
  // (the crashed thread itself may hold it) it gives up. The lock stays taken after
  // a save, so that no later rewrite replaces the saved file while the process ends.
  // True when the file was written. Nothing happens, and false, when no queue is
  // armed or a save has already run.
  static bool SaveArmedQueueForCrash() noexcept;

  // A copy of the queued texts, oldest first.
  std::vector<std::string> Snapshot() const;
  std::size_t size() const;

 private:
  // Reads the staging file into the head of the queue once per run; caller holds
  // queue_mutex_.
  void LoadStagingFileLocked();
  // Replaces the staging file with the queued records; caller holds queue_mutex_.
  void RewriteStagingFileLocked();
  // The crash save of this queue; see SaveArmedQueueForCrash.
  bool SaveForCrash() noexcept;
  // Stops this queue from being the armed one, waiting out a save that is running.
  void Disarm();

  struct CrashRecord {
    std::string text;
    std::size_t time_offset;  // where the placeholder's digits start; npos: none
  };

  const std::string staging_file_path_;
  mutable std::mutex send_mutex_;   // taken first
  mutable std::mutex queue_mutex_;  // taken second
  std::deque<std::string> records_;
  std::vector<std::string> in_flight_;  // the batch being sent; still in the file
  bool staging_pending_ = true;
  std::unique_ptr<BatchSender> sender_;

  // Crash save: prepared by PrepareCrashSave, read by SaveForCrash under the queue lock.
  const std::string crash_file_path_;
  platform::UniqueFd crash_fd_;
  std::vector<CrashRecord> crash_records_;
};

}  // namespace analytics_core
