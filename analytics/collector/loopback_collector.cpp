#include "analytics/collector/loopback_collector.h"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <stdexcept>

namespace analytics_collector {
namespace {

constexpr char kHost[] = "127.0.0.1";

// The project named by the query part of a request target, or nothing.
std::optional<std::string> ProjectOf(const std::string& target) {
  const std::size_t question = target.find('?');
  if (question == std::string::npos) return std::nullopt;
  const auto fields = ParseForm(std::string_view(target).substr(question + 1));
  if (!fields) return std::nullopt;
  for (const auto& [name, value] : *fields) {
    if (name == "project") return value;
  }
  return std::nullopt;
}

}  // namespace

// When binding fails no object exists at all; with port 0 StartListening stores the ephemeral port
// it got.
LoopbackCollector::LoopbackCollector(int port) : port_(port) {
  if (!StartListening()) {
    throw std::runtime_error("cannot listen on " + std::string(kHost) + ":" + std::to_string(port));
  }
}

LoopbackCollector::~LoopbackCollector() { StopServer(); }

std::string LoopbackCollector::Url() const {
  return "http://" + std::string(kHost) + ":" + std::to_string(port_) + "/sa?project=pc";
}

bool LoopbackCollector::StartListening() {
  auto server = std::make_unique<httplib::Server>();
  // Idle keep-alive connections close after one second.
  server->set_keep_alive_timeout(1);
  // The library's default adds SO_REUSEPORT, which would let a second collector share
  // a port that is in use; SO_REUSEADDR alone still allows listening again at once.
  server->set_socket_options([](int socket) {
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // A handler with a content reader sees the raw body. The plain handlers would have
  // the library parse a form body first, and it refuses form bodies over 8 KiB.
  server->Post("/sa", [this](const httplib::Request& request, httplib::Response& response,
                             const httplib::ContentReader& content_reader) {
    // The body is read in chunks; returning false stops the read, and what arrived so far is what
    // a rejection keeps.
    std::string body;
    bool too_large = false;
    content_reader([&](const char* data, std::size_t length) {
      if (body.size() + length > kMaxBodyBytes) {
        too_large = true;
        return false;
      }
      body.append(data, length);
      return true;
    });
    std::string reply;
    // Serve writes the status directly into the response.
    Serve(request.target, std::move(body), too_large, response.status, reply);
    response.set_content(reply, "text/plain");
  });

  // bind_to_any_port returns the port or a negative value; port_ goes back to 0 so a later
  // ResumeListening asks for an ephemeral port again.
  if (port_ == 0) {
    port_ = server->bind_to_any_port(kHost);
    if (port_ <= 0) {
      port_ = 0;
      return false;
    }
  } else if (!server->bind_to_port(kHost, port_)) {
    return false;
  }

  {
    std::lock_guard lock(mutex_);
    // A stopped collector left stopping_ true; without this reset, resumed requests could never be
    // held or stalled.
    stopping_ = false;
  }
  // Shared with the thread so the spin below also ends when listen_after_bind returns at once
  // without ever running.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  httplib::Server* raw_server = server.get();
  // The raw pointer stays valid because `server` is owned here until it runs and by server_ after
  // that; on failure the thread is joined before `server` is destroyed.
  listener_ = std::thread([raw_server, finished] {
    // The worker threads that the server starts inherit this mask.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    raw_server->listen_after_bind();
    finished->store(true);
  });
  // stop() only takes effect once the server runs, so do not return before that.
  while (!raw_server->is_running() && !finished->load()) std::this_thread::yield();
  // The server is destroyed with `server` when this returns false, and server_ keeps its previous
  // value.
  if (!raw_server->is_running()) {
    listener_.join();
    return false;
  }
  // server_ is set only once the server runs, so StopServer and ResumeListening can use it as
  // "listening".
  server_ = std::move(server);
  return true;
}

// Wakes every held and stalled request before stopping the server, since a hold has no time-out
// and would otherwise keep its worker waiting. Calling it twice does nothing more, because server_
// is null and the thread is joined.
void LoopbackCollector::StopServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    ++wait_epoch_;
  }
  changed_.notify_all();
  if (server_) server_->stop();
  if (listener_.joinable()) listener_.join();
  server_.reset();
}

void LoopbackCollector::StopListening() { StopServer(); }

// port_ holds the port bound before, so the collector comes back on the same one.
bool LoopbackCollector::ResumeListening() {
  if (server_) return true;
  return StartListening();
}

// Replaces any earlier status and count; a count of 0 switches the fault off.
void LoopbackCollector::AnswerStatus(int status, std::size_t times) {
  std::lock_guard lock(mutex_);
  fault_status_ = status;
  fault_status_times_ = times;
}

void LoopbackCollector::Stall(std::size_t times) {
  std::lock_guard lock(mutex_);
  stall_times_ = times;
}

void LoopbackCollector::HoldNext() {
  std::lock_guard lock(mutex_);
  hold_next_ = true;
}

// Also true when a batch held or stalled earlier is still waiting.
bool LoopbackCollector::WaitForHeld(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return held_ > 0; });
}

// Wakes only batches already held, because each compares release_epoch_ with the value it saw when
// it started to wait; a batch held later is not released by an earlier call. Stalls ignore this
// epoch.
void LoopbackCollector::Release() {
  {
    std::lock_guard lock(mutex_);
    ++release_epoch_;
  }
  changed_.notify_all();
}

// fault_status_ is left as it is, but with its count at 0 it is no longer used.
void LoopbackCollector::ClearFaults() {
  {
    std::lock_guard lock(mutex_);
    fault_status_times_ = 0;
    stall_times_ = 0;
    hold_next_ = false;
    ++wait_epoch_;
  }
  changed_.notify_all();
}

// Caller holds mutex_. A hold combines with whichever of the other two applies; a stall comes
// before a status and leaves the status count untouched, so Stall(1) with AnswerStatus(500, 1)
// gives 503 and then 500. kAlways counts never go down.
LoopbackCollector::Answer LoopbackCollector::TakeAnswerLocked() {
  Answer answer;
  if (hold_next_) {
    answer.hold = true;
    hold_next_ = false;
  }
  if (stall_times_ > 0) {
    answer.stall = true;
    if (stall_times_ != kAlways) --stall_times_;
  } else if (fault_status_times_ > 0) {
    answer.status = fault_status_;
    if (fault_status_times_ != kAlways) --fault_status_times_;
  }
  return answer;
}

// Decoding runs before the lock is taken, so a slow decode does not block the test's calls. A
// rejected body never reaches TakeAnswerLocked and so uses up no fault.
void LoopbackCollector::Serve(const std::string& target, std::string body, bool body_too_large, int& status,
                              std::string& reply) {
  DecodeResult decoded;
  if (body_too_large) {
    decoded.error = "body larger than " + std::to_string(kMaxBodyBytes) + " bytes";
  } else if (ProjectOf(target) != "pc") {
    decoded.error = "the query does not name project=pc";
  } else {
    decoded = DecodeRequestBody(body);
  }

  std::unique_lock lock(mutex_);
  if (!decoded.ok) {
    rejections_.push_back({decoded.error, std::move(body)});
    status = 400;
    reply = decoded.error;
    lock.unlock();
    changed_.notify_all();
    return;
  }

  const Answer answer = TakeAnswerLocked();
  // Read once for both waits, so a ClearFaults that ends the hold also ends the stall that
  // follows.
  const std::uint64_t wait_epoch = wait_epoch_;
  // Checking stopping_ under the lock keeps a request that arrives during StopServer from starting
  // a wait that nothing would end.
  if (answer.hold && !stopping_) {
    const std::uint64_t release_epoch = release_epoch_;
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return wait_epoch_ != wait_epoch || release_epoch_ != release_epoch || stopping_; });
    --held_;
  }
  Batch batch{std::move(body), std::move(decoded.batch), answer.status, false};
  // A stall ends on ClearFaults, StopServer or kMaxStall; whichever it is, the answer is 503 and
  // the batch is marked stalled.
  if (answer.stall && !stopping_) {
    ++held_;
    changed_.notify_all();
    changed_.wait_for(lock, kMaxStall, [&] { return wait_epoch_ != wait_epoch || stopping_; });
    --held_;
    batch.status = 503;
    batch.stalled = true;
  }
  status = batch.status;
  reply = status == 200 ? "ok" : "answered " + std::to_string(status) + " on request";
  // Only a 200 adds records: a batch answered 201 is kept in batches_ but its records are not.
  if (status == 200) {
    records_.insert(records_.end(), batch.decoded.records.begin(), batch.decoded.records.end());
  }
  // Pushed only after the hold and the stall, so BatchCount does not include a batch that is still
  // waiting.
  batches_.push_back(std::move(batch));
  lock.unlock();
  changed_.notify_all();
}

// Returns copies; a `first` at or past the end gives an empty vector.
std::vector<Record> LoopbackCollector::Records(std::size_t first) const {
  std::lock_guard lock(mutex_);
  if (first >= records_.size()) return {};
  return {records_.begin() + static_cast<std::ptrdiff_t>(first), records_.end()};
}

std::vector<std::string> LoopbackCollector::RecordTexts(std::size_t first) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  for (std::size_t i = first; i < records_.size(); ++i) texts.push_back(records_[i].text);
  return texts;
}

std::size_t LoopbackCollector::RecordCount() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

// Counts every record since the last ClearReceived, not only those arriving after the call.
bool LoopbackCollector::WaitForRecords(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return records_.size() >= count; });
}

std::vector<Batch> LoopbackCollector::Batches() const {
  std::lock_guard lock(mutex_);
  return batches_;
}

std::size_t LoopbackCollector::BatchCount() const {
  std::lock_guard lock(mutex_);
  return batches_.size();
}

bool LoopbackCollector::WaitForBatches(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return batches_.size() >= count; });
}

std::vector<Rejection> LoopbackCollector::Rejections() const {
  std::lock_guard lock(mutex_);
  return rejections_;
}

std::size_t LoopbackCollector::RejectionCount() const {
  std::lock_guard lock(mutex_);
  return rejections_.size();
}

// Faults and requests still waiting are untouched, so a batch released after this call is stored
// afterwards.
void LoopbackCollector::ClearReceived() {
  std::lock_guard lock(mutex_);
  batches_.clear();
  records_.clear();
  rejections_.clear();
}

}  // namespace analytics_collector
