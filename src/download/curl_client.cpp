#include "src/download/curl_client.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/codepage.h"
#include "platform/private_files.h"
#include "src/core/debug_log.h"
#include "src/core/utils.h"
#include "src/download/curl_transfer.h"

namespace {

// Where the package body goes: the partial file, up to the resolved size.
struct BodySink {
  std::FILE* file = nullptr;
  std::int64_t room = 0;  // bytes the package still lacks
  bool overflowed = false;
};

// The package body goes straight from libcurl's buffer to the partial file. A block
// that would carry the file past the resolved size is refused (libcurl then ends the
// transfer with a write error): such a response is not the package.
std::size_t WriteToFile(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  const std::size_t bytes = size * count;
  if (static_cast<std::int64_t>(bytes) > sink.room) {
    sink.overflowed = true;
    return 0;
  }
  const std::size_t written = std::fwrite(data, 1, bytes, sink.file);
  sink.room -= static_cast<std::int64_t>(written);
  return written;
}

}  // namespace

CurlClient::CurlClient(std::wstring url, std::wstring target_path, void* owner, ProgressHook progress_hook)
    : CurlClient(std::move(url), std::move(target_path), owner, progress_hook, Limits{}) {}

CurlClient::CurlClient(std::wstring url, std::wstring target_path, void* owner, ProgressHook progress_hook,
                       Limits limits)
    : url_(std::move(url)),
      target_path_(std::move(target_path)),
      part_path_(target_path_ + L".part"),
      owner_(owner),
      progress_hook_(progress_hook),
      connect_timeout_seconds_(static_cast<long>(limits.connect_timeout.count())),
      low_speed_limit_(limits.low_speed_limit),
      low_speed_time_seconds_(static_cast<long>(limits.low_speed_time.count())) {}

CurlClient::~CurlClient() {
  stop_requested_.store(true);
  std::remove(Utils::WideToMultiByte(part_path_, platform::kCodePageAnsi).c_str());
}

CurlClient::EasyHandle CurlClient::NewResolutionHandle(const std::string& url) {
  EasyHandle handle(curl_easy_init());
  if (!handle) return nullptr;
  CURL* const easy = handle.get();
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &DiscardBody);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, connect_timeout_seconds_);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  return handle;
}

CurlClient::EasyHandle CurlClient::Head(const std::string& url) {
  EasyHandle handle = NewResolutionHandle(url);
  if (!handle) return nullptr;
  CURLcode code = curl_easy_setopt(handle.get(), CURLOPT_FOLLOWLOCATION, 1L);
  if (code == CURLE_OK) code = curl_easy_setopt(handle.get(), CURLOPT_NOBODY, 1L);
  if (code == CURLE_OK) {
    code = curl_easy_perform(handle.get());
    if (code != CURLE_OK) DEBUG_LOG(L"error:%d:%s\r\n", static_cast<int>(code), curl_easy_strerror(code));
  }
  DEBUG_LOG(L"error:%d:%s\r\n", static_cast<int>(code), curl_easy_strerror(code));
  return handle;
}

bool CurlClient::CheckLengthStatus(CURLcode status_query, long status) const {
  if (status_query == CURLE_OK && status >= 200 && status <= 399) return true;
  if (size_status_observer_) size_status_observer_(status_query == CURLE_OK ? status : 0);
  return false;
}

std::int64_t CurlClient::GetDownloadFileLength(CURL* handle) {
  curl_off_t length = -1;
  const CURLcode length_query = curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  DEBUG_LOG(L"error:%d:%s\r\n", static_cast<int>(length_query), curl_easy_strerror(length_query));
  long status = 0;
  const CURLcode status_query = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (!CheckLengthStatus(status_query, status)) return -1;
  return length;
}

std::int64_t CurlClient::GetDownloadFileLength_Str(const std::string& url) {
  EasyHandle handle = NewResolutionHandle(url);
  if (!handle) return -1;
  CURLcode setup = curl_easy_setopt(handle.get(), CURLOPT_HEADER, 1L);
  if (setup == CURLE_OK) setup = curl_easy_setopt(handle.get(), CURLOPT_NOBODY, 1L);
  curl_off_t length = -1;
  CURLcode status_query = CURLE_OK;
  if (setup == CURLE_OK) {
    curl_easy_perform(handle.get());  // a failed request simply leaves no length
    curl_easy_getinfo(handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    long status = 0;
    status_query = curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    CheckLengthStatus(status_query, status);
  }
  const CURLcode logged = setup != CURLE_OK ? setup : status_query;
  DEBUG_LOG(L"error:%d:%s\r\n", static_cast<int>(logged), curl_easy_strerror(logged));
  return length;
}

std::string CurlClient::GetRealUrl_Str(const std::string& url) {
  EasyHandle handle = NewResolutionHandle(url);
  if (!handle) return url;
  CURLcode code = curl_easy_setopt(handle.get(), CURLOPT_FOLLOWLOCATION, 1L);
  if (code == CURLE_OK) code = curl_easy_setopt(handle.get(), CURLOPT_NOBODY, 1L);
  if (code == CURLE_OK) code = curl_easy_perform(handle.get());
  if (code != CURLE_OK) {
    DEBUG_LOG(L"error:%d:%s\r\n", static_cast<int>(code), curl_easy_strerror(code));
    return url;
  }
  char* effective = nullptr;
  curl_easy_getinfo(handle.get(), CURLINFO_EFFECTIVE_URL, &effective);
  if (effective == nullptr || *effective == '\0') return url;
  return effective;
}

int CurlClient::ProgressCallback(void* clientp, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto& client = *static_cast<CurlClient*>(clientp);
  if (client.stop_requested_.load()) return 1;

  const std::int64_t now = std::time(nullptr);
  if (now - client.last_progress_second_ < 1) return 0;
  client.last_progress_second_ = now;

  curl_off_t speed = 0;
  if (client.transfer_ == nullptr ||
      curl_easy_getinfo(client.transfer_, CURLINFO_SPEED_DOWNLOAD_T, &speed) != CURLE_OK) {
    speed = 0;
  }

  double percent = 0.0;
  if (client.file_length_ > MIN_PACKAGE_SIZE) {
    // A resumed transfer counts the bytes that were already on disk.
    const std::int64_t on_disk = std::max<std::int64_t>(client.resume_from_, 0);
    percent = static_cast<double>(dlnow + on_disk) / static_cast<double>(client.file_length_) * 100.0;
  } else {
    if (dlnow <= 0 || dltotal <= 0) return 0;
    percent = static_cast<double>(dlnow) * 100.0 / static_cast<double>(dltotal);
  }
  if (percent == 0.0) return 0;

  if (client.progress_hook_ != nullptr) {
    client.progress_hook_(client.owner_, static_cast<double>(speed), 0.0, percent);
  }
  if (dltotal != 0) {
    DEBUG_LOG(L" %dM %dM   progress:%f%%  speed:%f \n", static_cast<int>(dlnow / 1048576),
              static_cast<int>(dltotal / 1048576), static_cast<double>(static_cast<float>(percent)),
              static_cast<double>(static_cast<float>(static_cast<double>(speed) * (1.0 / 1024))));
  }
  return 0;
}

std::int32_t CurlClient::Transfer(CURL* easy, std::FILE* file, const std::string& part_path) {
  // The header list must outlive the transfer.
  platform::CurlHeaderList headers(curl_slist_append(nullptr, "Connection: keep-alive"));
  if (headers) curl_slist_append(headers.get(), "Accept-Encoding: gzip, deflate");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, 10L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, 10L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 0L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);

  // The partial file's size decides where the server is asked to continue. It is
  // 64-bit: a package above 2 GiB resumes at the right offset.
  struct stat part_status {};
  resume_from_ = ::stat(part_path.c_str(), &part_status) == 0 ? static_cast<std::int64_t>(part_status.st_size) : -1;
  BodySink sink{file, file_length_ - std::max<std::int64_t>(resume_from_, 0), false};

  int refused = CURLE_OK;
  refused |= curl_easy_setopt(easy, CURLOPT_URL, real_url_.c_str());
  refused |= curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  refused |= curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteToFile);
  refused |= curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  refused |= curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  refused |= curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CurlClient::ProgressCallback);
  refused |= curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  refused |= curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
  refused |= curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, connect_timeout_seconds_);
  refused |= curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, low_speed_limit_);
  refused |= curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, low_speed_time_seconds_);
  if (resume_from_ > 0) {
    refused |= curl_easy_setopt(easy, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(resume_from_));
  }
  if (refused != CURLE_OK) return refused;

  transfer_ = easy;
  const CURLcode result = curl_easy_perform(easy);
  transfer_ = nullptr;
  return sink.overflowed ? CURLE_FILESIZE_EXCEEDED : result;
}

std::int32_t CurlClient::CheckCompleteness(const std::string& part_path) const {
  struct stat part_status {};
  if (::stat(part_path.c_str(), &part_status) != 0) return CURLE_WRITE_ERROR;
  const auto on_disk = static_cast<std::int64_t>(part_status.st_size);
  if (on_disk < file_length_) {
    DEBUG_LOG(L"short transfer: %lld of %lld bytes\r\n", static_cast<long long>(on_disk),
              static_cast<long long>(file_length_));
    return CURLE_PARTIAL_FILE;
  }
  // More than the package was refused while it arrived, so the file never grows
  // past the resolved size by this client's writes.
  return on_disk == file_length_ ? CURLE_OK : CURLE_FILESIZE_EXCEEDED;
}

std::int32_t CurlClient::Start() {
  DEBUG_LOG(L"start download\r\n");
  const std::string part_path = Utils::WideToMultiByte(part_path_, platform::kCodePageAnsi);
  const std::string target_path = Utils::WideToMultiByte(target_path_, platform::kCodePageAnsi);
  // A local file name reaches the file system in the platform's own code page.
  const bool file_url = url_.starts_with(L"file:///");
  const std::string url = Utils::WideToMultiByte(url_, file_url ? platform::kCodePageAnsi : platform::kCodePageUtf8);

  if (real_url_.empty() || file_length_ < MIN_PACKAGE_SIZE) {
    EasyHandle head = Head(url);
    real_url_.clear();
    file_length_ = -1;
    if (head) {
      char* effective = nullptr;
      if (curl_easy_getinfo(head.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
        real_url_ = effective;
      }
      file_length_ = GetDownloadFileLength(head.get());
    }
  }
  if (real_url_.empty() || file_length_ < MIN_PACKAGE_SIZE) {
    real_url_ = GetRealUrl_Str(url);
    if (!real_url_.empty()) file_length_ = GetDownloadFileLength_Str(real_url_);
  }

  std::int32_t result = kResultSizeUnknown;
  EasyHandle handle;
  platform::UniqueFile file;
  if (file_length_ >= MIN_PACKAGE_SIZE) {
    handle.reset(curl_easy_init());
    if (!handle) {
      result = kResultNoHandle;
    } else {
      // Never through a link, never in a folder that another user controls.
      file = platform::OpenForAppendInPrivateFolder(part_path);
      result = file ? Transfer(handle.get(), file.get(), part_path) : kResultPartNotWritable;
    }
  }

  DEBUG_LOG(L"error:%d:%s\r\n", static_cast<int>(result), CurlResultText(result));
  handle.reset();
  // Data still in the stream's buffer reaches the disk only here; a package that could
  // not be written whole must not count as downloaded.
  if (file && std::fclose(file.release()) != 0 && result == CURLE_OK) result = CURLE_WRITE_ERROR;
  // libcurl sees no error when the connection closes inside the response header or
  // inside a body that only the close delimits: the file says whether it is whole.
  if (result == CURLE_OK) result = CheckCompleteness(part_path);
  // The partial file holds bytes of a response that was not the package: a resume
  // would build on them.
  if (result == CURLE_FILESIZE_EXCEEDED) std::remove(part_path.c_str());

  if (result == CURLE_OK) {
    std::remove(target_path.c_str());
    std::rename(part_path.c_str(), target_path.c_str());
  }
  DEBUG_LOG(L"end download\r\n");
  return result;
}
