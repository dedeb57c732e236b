// A loopback analytics collection server: a real HTTP server on 127.0.0.1 that
// accepts the uploads of the analytics SDK core, decodes them and keeps the records,
// and that a test can tell to misbehave.
//
// It answers POST "/sa?project=pc" (the query must carry project=pc). The body is
// decoded as batch_decoding.h describes. A body that does not decode, a missing or
// other project, or a body over kMaxBodyBytes is answered 400 and counted as a
// rejection; nothing else of it is kept. A decoded batch is answered 200 unless a
// fault says otherwise (AnswerStatus, Stall, HoldNext). Every decoded batch is kept
// with the status it was answered; only the records of batches answered 200 count
// as received (Records, WaitForRecords), because the client treats every other
// answer as a failure and sends those records again.
//
// Threads: requests are served on the server's own worker threads, which are
// joined by StopListening and the destructor. Every public member may be called
// from any thread at any time, except StopListening and ResumeListening, which the
// owner calls from one thread at a time. The server's threads block SIGPIPE, so a
// client that hangs up before its answer (a stalled request) cannot end the
// process; the calling program's signal handling is left alone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analytics/collector/batch_decoding.h"

namespace httplib {
class Server;
}

namespace analytics_collector {

// One decoded upload.
struct Batch {
  std::string body;  // the raw request body
  DecodedBatch decoded;
  int status = 200;      // what the collector answered
  bool stalled = false;  // answered only after a stall, when the client had given up
};

// One refused upload (answered 400).
struct Rejection {
  std::string reason;
  std::string body;
};

class LoopbackCollector {
 public:
  static constexpr std::size_t kAlways = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
  // A stalled request is answered at the latest after this long, so that a test that
  // forgets to end its stall still finishes.
  static constexpr std::chrono::seconds kMaxStall{60};

  // Starts listening on 127.0.0.1:`port`, or on an ephemeral port when `port` is 0.
  // Throws std::runtime_error when the port cannot be bound.
  explicit LoopbackCollector(int port = 0);
  // Ends stalls and holds, stops listening and joins the server's threads.
  ~LoopbackCollector();
  LoopbackCollector(const LoopbackCollector&) = delete;
  LoopbackCollector& operator=(const LoopbackCollector&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT/sa?project=pc"
  std::string Url() const;

  // Faults. Each applies to decoded batches only; a rejected body is always 400.
  // The next `times` batches (or every one) are answered `status`; then 200 again.
  void AnswerStatus(int status, std::size_t times = kAlways);
  // The next `times` batches (or every one) get no answer until ClearFaults, the
  // destructor, or kMaxStall; then 503, which nobody is waiting for any more.
  void Stall(std::size_t times = kAlways);
  // The next batch waits, unanswered, until Release(); then it gets the answer the
  // other faults give it.
  void HoldNext();
  void Release();
  // Waits until a held or stalled batch is waiting for its answer, so that a test
  // can act while the client is inside its request; false on time-out.
  bool WaitForHeld(std::chrono::milliseconds timeout);
  // Back to answering 200 at once; ends stalls and holds.
  void ClearFaults();

  // Stops listening: connections to port() are refused from now on. Requests
  // already being served finish first (stalls and holds are ended).
  void StopListening();
  // Listens on port() again. False when the port has been taken meanwhile.
  bool ResumeListening();

  // The records of the batches answered 200, in arrival order, from the `first`th on.
  std::vector<Record> Records(std::size_t first = 0) const;
  std::vector<std::string> RecordTexts(std::size_t first = 0) const;
  std::size_t RecordCount() const;
  // Waits until at least `count` records have been received; false on time-out.
  bool WaitForRecords(std::size_t count, std::chrono::milliseconds timeout) const;
  // Every decoded batch, whatever it was answered, in arrival order.
  std::vector<Batch> Batches() const;
  std::size_t BatchCount() const;
  bool WaitForBatches(std::size_t count, std::chrono::milliseconds timeout) const;
  std::vector<Rejection> Rejections() const;
  std::size_t RejectionCount() const;
  // Forgets every batch, record and rejection received so far.
  void ClearReceived();

 private:
  struct Answer {
    int status = 200;
    bool hold = false;
    bool stall = false;
  };

  // Decides and waits out the answer to one request; on a server thread.
  void Serve(const std::string& target, std::string body, bool body_too_large, int& status, std::string& reply);
  Answer TakeAnswerLocked();
  // Binds port_ (an ephemeral one when 0) and starts the server thread; false when
  // the port cannot be bound.
  bool StartListening();
  void StopServer();

  int port_ = 0;
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int fault_status_ = 200;
  std::size_t fault_status_times_ = 0;
  std::size_t stall_times_ = 0;
  bool hold_next_ = false;
  std::size_t held_ = 0;          // batches waiting in a hold or stall now
  std::uint64_t wait_epoch_ = 0;  // bumped to end every stall and hold
  std::uint64_t release_epoch_ = 0;
  bool stopping_ = false;  // no request may start to wait while the server stops
  std::vector<Batch> batches_;
  std::vector<Record> records_;
  std::vector<Rejection> rejections_;
};

}  // namespace analytics_collector
