/*
 * Keeps analytics records as JSON text in a bounded in-memory queue backed by a staging file, and
 * posts them in batches as a gzip-compressed, Base64- and URL-encoded form body. Push appends
 * text. FlushBatch loads the staging file once into the head of the queue, then moves up to
 * kBatchSize records into in_flight_ and sends them through BatchSender and HttpPostClient. On
 * success it rewrites the file from what remains; on failure it puts the batch back at the head.
 * queue_mutex_ guards the records and the file, while send_mutex_ lets one batch travel at a time
 * without holding the queue lock during the post. A crash path prepared by PrepareCrashSave writes
 * everything to a side file and renames it over the staging file.
 */
#include "analytics/core/staging_queue.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "analytics/core/json_text.h"
#include "platform/atomic_file.h"
#include "platform/debug_output.h"
#include "platform/handle_owners.h"

namespace analytics_core {
namespace {

constexpr char kUserAgent[] = "TarvexAnalytics CPP SDK 0.9";
constexpr std::size_t kDeflateChunk = 32768;

// last_send_ok is shared by every queue and guarded by this mutex.
std::mutex last_send_mutex;
bool last_send_ok = false;

struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// Owns a deflate stream from a successful deflateInit2 until deflateEnd.
class GzipStream {
 public:
  // Window bits 31 (15 plus 16) make zlib write a gzip header and trailer; level 9 is maximum
  // compression.
  GzipStream() { ok_ = deflateInit2(&stream_, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~GzipStream() {
    if (ok_) deflateEnd(&stream_);
  }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;
  bool ok() const { return ok_; }
  z_stream& get() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

std::optional<std::string> Gzip(const std::string& text) {
  GzipStream gzip;
  if (!gzip.ok()) {
    std::cerr << "deflateInit2 failed while compressing." << std::endl;
    return std::nullopt;
  }
  z_stream& stream = gzip.get();
  // zlib's input pointer is non-const, but deflate only reads through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  std::string compressed;
  int result;
  // With Z_FINISH, deflate returns Z_OK while output space ran out and Z_STREAM_END once all input
  // and the trailer are written; each pass appends the filled part of the chunk.
  do {
    char chunk[kDeflateChunk];
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    result = deflate(&stream, Z_FINISH);
    compressed.append(chunk, sizeof chunk - stream.avail_out);
  } while (result == Z_OK);
  if (result != Z_STREAM_END) {
    std::cerr << "Exception during zlib compression: (" << result << ") " << (stream.msg ? stream.msg : "")
              << std::endl;
    return std::nullopt;
  }
  return compressed;
}

std::string Base64(const std::string& bytes) {
  // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
  // writes; 5 bytes give 4*((5+2)/3)+1 = 9.
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // Trimmed to the returned length, which drops the NUL; a negative return leaves an empty string.
  encoded.resize(static_cast<std::size_t>(std::max(length, 0)));
  return encoded;
}

// Letters, digits and "-._~" stay; every other byte becomes %XX (upper case).
std::string UrlEncode(const std::string& text) {
  // curl_easy_escape allocates its result, which must be released with curl_free, hence the
  // deleter.
  std::unique_ptr<char, CurlTextDeleter> escaped(curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())));
  if (!escaped) throw std::runtime_error("Couldn't URL-encode the batch");
  // Copied into a std::string before the deleter frees the buffer.
  return escaped.get();
}

// A libcurl write callback that returns fewer bytes than size*count makes curl abort the transfer,
// so the whole chunk is taken.
std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string BatchText(const std::vector<std::string>& records) {
  // The records are already JSON text and are joined unchanged; records A and B give [A,B].
  std::string text = "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) text.push_back(',');
    text += records[i];
  }
  text.push_back(']');
  return text;
}

// A staging line is taken back only when it is one whole JSON object. The file can
// be damaged (cut short, edited, junk): a line that merely starts with "{" and ends
// with "}" could still be broken, and one broken record makes the server refuse its
// whole batch, which then comes back to the head of the queue at every flush and
// blocks every record behind it. A line that looks like a record but does not parse
// is named on standard error, so that a damaged file does not go unnoticed.
bool IsAcceptedLine(const std::string& line) {
  // The cheap shape test runs first, so only candidate lines reach the parser.
  if (line.empty() || line.front() != '{' || line.back() != '}') return false;
  Json::Value value;
  std::string error;
  if (!ParseUntrustedJson(line, value, error)) {
    std::cerr << "Analytics staging line dropped: " << error << std::endl;
    return false;
  }
  // A line that parses but is not an object is dropped without a message.
  return value.isObject();
}

// The queue that the crash save writes out, and how many saves are running on it.
std::atomic<EventStagingQueue*> armed_queue{nullptr};
// The atomics are lock-free because a crash handler reads them.
std::atomic<int> running_crash_saves{0};
// Allows at most one crash save per process, even when several threads reach
// SaveArmedQueueForCrash.
std::atomic<bool> crash_save_done{false};
static_assert(std::atomic<EventStagingQueue*>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// write(2) until done; async-signal-safe.
bool WriteFully(int fd, const char* data, std::size_t size) noexcept {
  // write may store fewer bytes than asked, so the loop continues after partial writes and retries
  // after an interruption (EINTR).
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool WriteLine(int fd, const std::string& text) noexcept {
  // Each record ends in CR LF, which LoadStagingFileLocked strips when reading the file back.
  return WriteFully(fd, text.data(), text.size()) && WriteFully(fd, "\r\n", 2);
}

}  // namespace

bool LastSendOk() {
  std::lock_guard lock(last_send_mutex);
  return last_send_ok;
}

void SetLastSendOk(bool ok) {
  std::lock_guard lock(last_send_mutex);
  last_send_ok = ok;
}

HttpResponse HttpPostClient::Post(const std::string& url, const std::string& body) const {
  // A new easy handle for each post, which CurlEasy releases on every return path.
  platform::CurlEasy handle(curl_easy_init());
  if (!handle) throw std::runtime_error("Couldn't initialize curl handle");
  HttpResponse response;
  CURL* curl = handle.get();
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl does not copy POSTFIELDS, so the body must outlive curl_easy_perform; it does, since
  // perform runs inside this call.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  // NOSIGNAL keeps libcurl from using signals for its time-outs, which matters when several
  // threads use curl.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Certificate and host-name verification stay on (libcurl's default): the
  // installation's analytics must not be readable or forgeable on the network path.
  const CURLcode result = curl_easy_perform(curl);
  if (result != CURLE_OK) {
    // A transport failure becomes status -1 with curl's error text as the body, so callers treat
    // it like any non-200 answer.
    response.status = -1;
    response.body = curl_easy_strerror(result);
    return response;
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  return response;
}

BatchSender::BatchSender(std::string server_url, std::chrono::milliseconds timeout)
    : server_url_(std::move(server_url)), client_(timeout) {}

std::optional<std::string> BatchSender::EncodeBody(const std::string& batch_text) {
  const auto compressed = Gzip(batch_text);
  if (!compressed) return std::nullopt;
  // Base64 output can contain '+', '/' and '=', which must be URL-encoded inside a form field.
  return "data_list=" + UrlEncode(Base64(*compressed)) + "&gzip=1";
}

bool BatchSender::Send(const std::string& batch_text) const {
  const auto body = EncodeBody(batch_text);
  if (!body) return false;
  const HttpResponse response = client_.Post(server_url_, *body);
  // Only status 200 counts as accepted.
  const bool ok = response.status == 200;
  if (!ok) {
    platform::OutputDebugText("[analytics] Analytics SDK send failed");
    std::cerr << "Analytics SDK send failed: " << response.body << std::endl;
  }
  // An encoding failure returns before this point, leaving the previous value in place.
  SetLastSendOk(ok);
  return ok;
}

EventStagingQueue::EventStagingQueue(std::string staging_file_path, std::string server_url,
                                     std::chrono::milliseconds post_timeout)
    : staging_file_path_(std::move(staging_file_path)),
      sender_(std::make_unique<BatchSender>(std::move(server_url), post_timeout)),
      crash_file_path_(staging_file_path_ + ".crash") {}

// Disarming on destruction keeps a later crash save from reaching this queue.
EventStagingQueue::~EventStagingQueue() { Disarm(); }

void EventStagingQueue::Push(const utils::ObjectNode& record) {
  std::string text = record.ToJsonText();
  std::lock_guard lock(queue_mutex_);
  records_.push_back(std::move(text));
  // Overflow drops the oldest record, so a push onto a full queue evicts the front.
  if (records_.size() > kCapacity) records_.pop_front();
}

void EventStagingQueue::LoadStagingFileLocked() {
  // staging_pending_ makes the file load happen once; later calls return at once.
  if (!staging_pending_) return;
  // room counts the free slots; the min keeps the subtraction from wrapping below zero.
  const std::size_t room = kCapacity - std::min(records_.size(), kCapacity);
  if (room != 0) {
    std::deque<std::string> loaded;
    std::ifstream file(staging_file_path_);
    std::string line;
    while (std::getline(file, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();  // lines end in CR LF
      if (!IsAcceptedLine(line)) continue;
      loaded.push_back(std::move(line));
      // Only the last `room` accepted lines are kept, the newest in the file; with room 2, lines
      // A, B, C keep B and C.
      if (loaded.size() > room) loaded.pop_front();
    }
    // File records are older than the in-memory ones, so they go to the front.
    records_.insert(records_.begin(), std::make_move_iterator(loaded.begin()), std::make_move_iterator(loaded.end()));
  }
  // The file keeps its records until a batch carrying them is accepted (or Close
  // rewrites it); a process that dies before then still has them in the file.
  staging_pending_ = false;
}

void EventStagingQueue::RewriteStagingFileLocked() {
  std::string content;
  // Holds only records_; Close and FlushBatch call this with no batch held in in_flight_.
  for (const auto& record : records_) content += record + "\r\n";
  platform::ReplaceFileAtomically(staging_file_path_, content, 0644);
}

bool EventStagingQueue::FlushAll(const std::atomic<bool>* stop) {
  {
    std::lock_guard lock(queue_mutex_);
    // The file is loaded before the emptiness test, so records that exist only in the file are
    // flushed too.
    LoadStagingFileLocked();
  }
  for (;;) {
    {
      std::lock_guard lock(queue_mutex_);
      if (records_.empty()) return true;
    }
    // stop is checked only between batches, so a batch already started always finishes.
    if (stop != nullptr && stop->load()) return false;
    // A failed batch ends the loop, so an unreachable server is not retried at once.
    if (!FlushBatch()) return false;
  }
}

bool EventStagingQueue::FlushBatch() {
  {
    std::lock_guard lock(queue_mutex_);
    LoadStagingFileLocked();
  }
  // send_mutex_ is always taken before queue_mutex_, as in Close, so the two cannot wait on each
  // other.
  std::lock_guard send_lock(send_mutex_);
  std::string batch_text;
  {
    std::lock_guard lock(queue_mutex_);
    // sender_ is empty after Close, and no further batch is sent.
    if (!sender_) return false;
    const std::size_t count = std::min(kBatchSize, records_.size());
    if (count == 0) return true;
    // count is at most kBatchSize, well inside the iterator's difference type.
    const auto batch_end = records_.begin() + static_cast<std::ptrdiff_t>(count);
    // The batch moves out of records_, so pushes made during the post cannot touch it.
    in_flight_.assign(std::make_move_iterator(records_.begin()), std::make_move_iterator(batch_end));
    records_.erase(records_.begin(), batch_end);
    batch_text = BatchText(in_flight_);
  }

  bool sent;
  try {
    // The post runs without queue_mutex_, so Push is not blocked by a slow server.
    sent = sender_->Send(batch_text);
  } catch (const std::exception& error) {
    std::cerr << "Exception when flush failed: (" << error.what() << ") " << std::endl;
    std::lock_guard lock(queue_mutex_);
    in_flight_.clear();
    return false;
  }
  std::lock_guard lock(queue_mutex_);
  if (sent) {
    in_flight_.clear();
    // The file is rewritten only after acceptance; until then it still holds the sent records.
    RewriteStagingFileLocked();
  } else {
    // As many of the batch's newest records as fit go back to the head; a batch of 50 with room 20
    // requeues its last 20.
    const std::size_t room = kCapacity - std::min(records_.size(), kCapacity);
    const std::size_t keep = std::min(in_flight_.size(), room);
    records_.insert(records_.begin(), std::make_move_iterator(in_flight_.end() - static_cast<std::ptrdiff_t>(keep)),
                    std::make_move_iterator(in_flight_.end()));
    in_flight_.clear();
  }
  return sent;
}

void EventStagingQueue::Close() {
  // Disarm first, which waits for any running crash save before Close touches the queue.
  Disarm();
  std::lock_guard send_lock(send_mutex_);
  std::lock_guard lock(queue_mutex_);
  // Loads the file first, so records not yet loaded survive the rewrite from records_.
  LoadStagingFileLocked();
  RewriteStagingFileLocked();
  records_.clear();
  // A null sender_ makes every later FlushBatch return false.
  sender_.reset();
}

bool EventStagingQueue::PrepareCrashSave(std::vector<std::string> crash_records) {
  std::lock_guard lock(queue_mutex_);
  LoadStagingFileLocked();
  // Opened now, so the crash path only truncates, writes and renames; O_TRUNC starts it empty and
  // O_CLOEXEC keeps it out of child processes.
  platform::UniqueFd fd(::open(crash_file_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return false;
  crash_fd_ = std::move(fd);
  crash_records_.clear();
  const std::string placeholder = "\"time\":" + std::to_string(kCrashTimePlaceholder);
  for (std::string& text : crash_records) {
    const std::size_t at = text.rfind(placeholder);
    // Offset of the last 13 characters of the last placeholder match, which SaveForCrash
    // overwrites with 13 time digits; npos leaves the record unchanged.
    const std::size_t offset = at == std::string::npos ? std::string::npos : at + placeholder.size() - 13;
    crash_records_.push_back(CrashRecord{std::move(text), offset});
  }
  // Armed only after the descriptor and the records are in place.
  armed_queue.store(this);
  return true;
}

void EventStagingQueue::Disarm() {
  EventStagingQueue* self = this;
  // Only the armed queue clears the pointer, and it then waits for any save that may already have
  // loaded it.
  if (armed_queue.compare_exchange_strong(self, nullptr)) {
    while (running_crash_saves.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::lock_guard lock(queue_mutex_);
  if (crash_fd_) {
    crash_fd_.reset();
    ::unlink(crash_file_path_.c_str());
  }
}

bool EventStagingQueue::SaveArmedQueueForCrash() noexcept {
  // Counted before armed_queue is read, so Disarm's wait covers any save that could still see this
  // queue.
  running_crash_saves.fetch_add(1);
  bool saved = false;
  EventStagingQueue* queue = armed_queue.load();
  if (queue != nullptr && !crash_save_done.exchange(true)) saved = queue->SaveForCrash();
  running_crash_saves.fetch_sub(1);
  return saved;
}

bool EventStagingQueue::SaveForCrash() noexcept {
  // Another thread may hold the lock for a moment (a push, a rewrite of the file);
  // the crashed thread itself may hold it for good, and then there is nothing safe
  // to read.
  bool locked = false;
  // Up to 200 tries 10 ms apart, about two seconds; try_lock is used because the crashed thread
  // may hold the lock for good.
  for (int attempt = 0; attempt < 200 && !(locked = queue_mutex_.try_lock()); ++attempt) {
    const timespec pause{0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  if (!locked) return false;
  const int fd = crash_fd_.get();
  // Truncates and rewinds so the side file holds only this save.
  if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return false;

  bool ok = true;
  // In-flight records are older than records_, so they are written first.
  for (const auto& record : in_flight_) ok = ok && WriteLine(fd, record);
  for (const auto& record : records_) ok = ok && WriteLine(fd, record);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::int64_t now_ms = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  char digits[13];
  // Fills the 13 digits right to left with zero padding, without library formatting; 1600000000250
  // fills all 13.
  for (int i = 12; i >= 0; --i, now_ms /= 10) digits[i] = static_cast<char>('0' + now_ms % 10);
  for (const CrashRecord& record : crash_records_) {
    if (record.time_offset == std::string::npos) {
      ok = ok && WriteLine(fd, record.text);
      continue;
    }
    // rest is where the text resumes after the 13 overwritten characters.
    const std::size_t rest = record.time_offset + sizeof digits;
    ok = ok && WriteFully(fd, record.text.data(), record.time_offset) && WriteFully(fd, digits, sizeof digits) &&
         WriteFully(fd, record.text.data() + rest, record.text.size() - rest) && WriteFully(fd, "\r\n", 2);
  }
  // The data reaches the disk before the rename makes it the staging file.
  ok = ok && ::fsync(fd) == 0;
  // The queue lock stays taken: no later rewrite may replace what is saved here.
  return ok && ::rename(crash_file_path_.c_str(), staging_file_path_.c_str()) == 0;
}

std::vector<std::string> EventStagingQueue::Snapshot() const {
  std::lock_guard lock(queue_mutex_);
  // The records are copied under the lock, so the caller gets a consistent view.
  return {records_.begin(), records_.end()};
}

std::size_t EventStagingQueue::size() const {
  std::lock_guard lock(queue_mutex_);
  return records_.size();
}

}  // namespace analytics_core
