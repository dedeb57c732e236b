#include "analytics/core/staging_queue.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "analytics/core/json_text.h"
#include "platform/atomic_file.h"
#include "platform/debug_output.h"

namespace analytics_core {
namespace {

constexpr char kUserAgent[] = "TarvexAnalytics CPP SDK 0.9";
constexpr std::size_t kDeflateChunk = 32768;

std::mutex last_send_mutex;
bool last_send_ok = false;

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// Owns a deflate stream from a successful deflateInit2 until deflateEnd.
class GzipStream {
 public:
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
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  std::string compressed;
  int result;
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
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  encoded.resize(static_cast<std::size_t>(std::max(length, 0)));
  return encoded;
}

// Letters, digits and "-._~" stay; every other byte becomes %XX (upper case).
std::string UrlEncode(const std::string& text) {
  std::unique_ptr<char, CurlTextDeleter> escaped(curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())));
  if (!escaped) throw std::runtime_error("Couldn't URL-encode the batch");
  return escaped.get();
}

std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string BatchText(const std::vector<std::string>& records) {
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
  if (line.empty() || line.front() != '{' || line.back() != '}') return false;
  Json::Value value;
  std::string error;
  if (!ParseUntrustedJson(line, value, error)) {
    std::cerr << "Analytics staging line dropped: " << error << std::endl;
    return false;
  }
  return value.isObject();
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
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) throw std::runtime_error("Couldn't initialize curl handle");
  HttpResponse response;
  CURL* curl = handle.get();
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Certificate and host-name verification stay on (libcurl's default): the
  // installation's analytics must not be readable or forgeable on the network path.
  const CURLcode result = curl_easy_perform(curl);
  if (result != CURLE_OK) {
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
  return "data_list=" + UrlEncode(Base64(*compressed)) + "&gzip=1";
}

bool BatchSender::Send(const std::string& batch_text) const {
  const auto body = EncodeBody(batch_text);
  if (!body) return false;
  const HttpResponse response = client_.Post(server_url_, *body);
  const bool ok = response.status == 200;
  if (!ok) {
    platform::OutputDebugText("[analytics] Analytics SDK send failed");
    std::cerr << "Analytics SDK send failed: " << response.body << std::endl;
  }
  SetLastSendOk(ok);
  return ok;
}

EventStagingQueue::EventStagingQueue(std::string staging_file_path, std::string server_url,
                                     std::chrono::milliseconds post_timeout)
    : staging_file_path_(std::move(staging_file_path)),
      sender_(std::make_unique<BatchSender>(std::move(server_url), post_timeout)) {}

EventStagingQueue::~EventStagingQueue() = default;

void EventStagingQueue::Push(const utils::ObjectNode& record) {
  std::string text = record.ToJsonText();
  std::lock_guard lock(queue_mutex_);
  records_.push_back(std::move(text));
  if (records_.size() > kCapacity) records_.pop_front();
}

void EventStagingQueue::LoadStagingFileLocked() {
  if (!staging_pending_) return;
  const std::size_t room = kCapacity - std::min(records_.size(), kCapacity);
  if (room != 0) {
    std::deque<std::string> loaded;
    std::ifstream file(staging_file_path_);
    std::string line;
    while (std::getline(file, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();  // lines end in CR LF
      if (!IsAcceptedLine(line)) continue;
      loaded.push_back(std::move(line));
      if (loaded.size() > room) loaded.pop_front();
    }
    records_.insert(records_.begin(), std::make_move_iterator(loaded.begin()), std::make_move_iterator(loaded.end()));
  }
  // The file's records now live in the queue (or were discarded for lack of room).
  std::ofstream truncate(staging_file_path_, std::ios::trunc);
  staging_pending_ = false;
}

bool EventStagingQueue::FlushAll(const std::atomic<bool>* stop) {
  {
    std::lock_guard lock(queue_mutex_);
    LoadStagingFileLocked();
  }
  for (;;) {
    {
      std::lock_guard lock(queue_mutex_);
      if (records_.empty()) return true;
    }
    if (stop != nullptr && stop->load()) return false;
    if (!FlushBatch()) return false;
  }
}

bool EventStagingQueue::FlushBatch() {
  {
    std::lock_guard lock(queue_mutex_);
    LoadStagingFileLocked();
  }
  std::lock_guard send_lock(send_mutex_);
  std::vector<std::string> batch;
  {
    std::lock_guard lock(queue_mutex_);
    if (!sender_) return false;
    const std::size_t count = std::min(kBatchSize, records_.size());
    if (count == 0) return true;
    batch.assign(std::make_move_iterator(records_.begin()), std::make_move_iterator(records_.begin() + count));
    records_.erase(records_.begin(), records_.begin() + count);
  }

  bool sent;
  try {
    sent = sender_->Send(BatchText(batch));
  } catch (const std::exception& error) {
    std::cerr << "Exception when flush failed: (" << error.what() << ") " << std::endl;
    return false;
  }
  if (!sent) {
    std::lock_guard lock(queue_mutex_);
    const std::size_t room = kCapacity - std::min(records_.size(), kCapacity);
    const std::size_t keep = std::min(batch.size(), room);
    records_.insert(records_.begin(), std::make_move_iterator(batch.end() - static_cast<std::ptrdiff_t>(keep)),
                    std::make_move_iterator(batch.end()));
  }
  return sent;
}

void EventStagingQueue::Close() {
  std::lock_guard send_lock(send_mutex_);
  std::lock_guard lock(queue_mutex_);
  LoadStagingFileLocked();
  std::string content;
  for (const auto& record : records_) content += record + "\r\n";
  platform::ReplaceFileAtomically(staging_file_path_, content, 0644);
  records_.clear();
  sender_.reset();
}

std::vector<std::string> EventStagingQueue::Snapshot() const {
  std::lock_guard lock(queue_mutex_);
  return {records_.begin(), records_.end()};
}

std::size_t EventStagingQueue::size() const {
  std::lock_guard lock(queue_mutex_);
  return records_.size();
}

}  // namespace analytics_core
