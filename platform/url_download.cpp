#include "platform/url_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "platform/codepage.h"
#include "platform/handle_owners.h"
#include "platform/private_files.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The one owner of each libcurl object of its own; copying is impossible and a move
// leaves null. Easy handles are owned by CurlEasy (handle_owners.h).
struct CurlUrlCleanup {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlCleanup>;

struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};
using CurlString = std::unique_ptr<char, CurlFree>;

// A redirect chain longer than this fails; it is almost surely a loop.
constexpr long kMaxRedirects = 20;
// Largest block handed to the write callback, so at most one DownloadingData
// notification per 64 KiB.
constexpr long kReceiveBufferBytes = 64 * 1024;
constexpr const char* kUserAgent = "Mozilla/5.0 (compatible; Quillmark installer)";

// ---- Result codes: the one place where outcomes become codes. ----

std::int32_t ResultFromHttpStatus(long status) {
  switch (status) {
    case 404:
    case 410: return kInetResourceNotFound;
    case 401:
    case 407: return kInetAuthenticationRequired;
    default: return kInetDownloadFailure;
  }
}

// `redirected` tells whether the transfer already followed a redirect: a scheme
// refused after one means the redirect target was refused.
std::int32_t ResultFromCurl(CURLcode code, long http_status, bool redirected) {
  switch (code) {
    case CURLE_OK: return kDownloadOk;
    case CURLE_UNSUPPORTED_PROTOCOL: return redirected ? kInetRedirectFailed : kInetUnknownProtocol;
    case CURLE_URL_MALFORMAT: return kInetInvalidUrl;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_FILE_COULDNT_READ_FILE: return kInetResourceNotFound;
    case CURLE_COULDNT_CONNECT: return kInetCannotConnect;
    case CURLE_OPERATION_TIMEDOUT: return kInetConnectionTimeout;
    case CURLE_HTTP_RETURNED_ERROR: return ResultFromHttpStatus(http_status);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return kInetInvalidCertificate;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED: return kInetSecurityProblem;
    case CURLE_TOO_MANY_REDIRECTS: return kInetRedirectFailed;
    case CURLE_OUT_OF_MEMORY: return kDownloadOutOfMemory;
    default: return kInetDownloadFailure;
  }
}

std::int32_t ResultFromFileError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return kDownloadPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kDownloadAccessDenied;
    case ENOSPC:
    case EDQUOT: return kDownloadDiskFull;
    case ENOMEM: return kDownloadOutOfMemory;
    default: return kDownloadFailed;
  }
}

// ---- Text ----

std::string Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// `reference` (a Location value, possibly relative) resolved against `base`, the way
// libcurl resolves it when it follows; the reference itself when that fails.
std::string ResolveUrl(std::string_view base, const std::string& reference) {
  CurlUrl handle(curl_url());
  const std::string base_text(base);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base_text.c_str(), 0) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_URL, reference.c_str(),
                   CURLU_ALLOW_SPACE | CURLU_URLENCODE | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return reference;
  }
  char* resolved = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK) return reference;
  return CurlString(resolved).get();
}

// ---- The temporary file of one attempt ----

// Created beside the target so that the final rename stays within one file system.
// Removed on destruction unless it was put in place.
class PartialFile {
 public:
  PartialFile() = default;
  ~PartialFile() {
    if (!path_.empty() && !placed_) ::unlink(path_.c_str());
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Creates the file; returns 0 or an errno value.
  int Create(const fs::path& target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // Short enough that the suffix still fits in NAME_MAX.
    const std::string name = target.filename().string().substr(0, 200);
    for (int attempt = 0; attempt < 16; ++attempt) {
      unsigned char random[8];
      if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        return errno != 0 ? errno : EIO;
      }
      char suffix[2 * sizeof random + 1];
      for (std::size_t i = 0; i < sizeof random; ++i) {
        std::snprintf(suffix + 2 * i, 3, "%02x", random[i]);
      }
      fs::path candidate = folder / ("." + name + ".download-" + suffix);
      // 0666 so that the umask decides the final permissions, as for any new file.
      // Never in a folder where another user could swap the finished file.
      UniqueFd fd = OpenInPrivateFolder(candidate, O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (fd) {
        fd_ = std::move(fd);
        path_ = std::move(candidate);
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  // Appends the block; returns 0 or an errno value.
  int Write(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t written = ::write(fd_.get(), data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      data += written;
      size -= static_cast<std::size_t>(written);
    }
    return 0;
  }

  // Flushes and closes the file; returns 0 or an errno value. A write error that the
  // file system reports late (NFS, a full disk) shows up here.
  int Finish() {
    if (::fdatasync(fd_.get()) != 0 && errno != EINVAL) return errno;
    if (::close(fd_.release()) != 0 && errno != EINTR) return errno;
    return 0;
  }

  // Renames the finished file onto `target`; returns 0 or an errno value.
  int PlaceAt(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
    placed_ = true;
    return 0;
  }

 private:
  fs::path path_;
  UniqueFd fd_;
  bool placed_ = false;
};

// ---- One transfer ----

// What the libcurl callbacks share. They all run inside curl_easy_perform on the
// calling thread, so nothing here needs a lock.
class Transfer {
 public:
  Transfer(CURL* handle, const DownloadProgressFunction& on_progress, PartialFile& file)
      : handle_(handle), on_progress_(on_progress), file_(file) {}

  // Passes one notification on; false when the caller wants to stop (or threw).
  bool Notify(std::uint64_t progress, std::uint64_t progress_max, std::uint32_t status, std::string_view text) {
    if (stopped()) return false;
    if (!on_progress_) return true;
    try {
      if (!on_progress_(progress, progress_max, status, MultiByteToWideLenient(text, kCodePageUtf8))) aborted_ = true;
    } catch (...) {
      exception_ = std::current_exception();
    }
    return !stopped();
  }

  // Announces the body: once, at the first block or at the end of an empty body.
  bool BeginBody() {
    if (body_started_) return true;
    body_started_ = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
      length_ = static_cast<std::uint64_t>(length);
    }
    return Notify(0, length_, kBindStatusBeginDownloadData, EffectiveUrl());
  }

  bool EndBody() { return Notify(received_, length_, kBindStatusEndDownloadData, EffectiveUrl()); }

  std::string_view EffectiveUrl() const {
    char* url = nullptr;
    curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &url);
    return url != nullptr ? std::string_view(url) : std::string_view();
  }

  // The end of one response's headers: a redirect that libcurl is about to follow,
  // or the final response.
  bool OnResponseHeadersEnd() {
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    const bool followed = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (followed && !location_.empty()) {
      redirected_ = true;
      return Notify(0, 0, kBindStatusRedirecting, ResolveUrl(EffectiveUrl(), location_));
    }
    if (status >= 200 && status < 300) {
      char* content_type = nullptr;
      curl_easy_getinfo(handle_, CURLINFO_CONTENT_TYPE, &content_type);
      if (content_type != nullptr) return Notify(0, 0, kBindStatusMimeTypeAvailable, content_type);
    }
    return true;
  }

  bool stopped() const { return aborted_ || exception_ != nullptr; }
  bool aborted() const { return aborted_; }
  const std::exception_ptr& exception() const { return exception_; }
  int file_error() const { return file_error_; }
  bool redirected() const { return redirected_; }

  static int OnConnected(void* self, char* peer_address, char*, int, int) {
    auto& transfer = *static_cast<Transfer*>(self);
    const std::string_view address(peer_address != nullptr ? peer_address : "");
    // file:// has no peer; it gets only SendingRequest.
    if (!address.empty() && !transfer.Notify(0, 0, kBindStatusConnecting, address)) {
      return CURL_PREREQFUNC_ABORT;
    }
    if (!transfer.Notify(0, 0, kBindStatusSendingRequest, "")) return CURL_PREREQFUNC_ABORT;
    return CURL_PREREQFUNC_OK;
  }

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
      transfer.location_.clear();  // a new response begins
    } else if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
      transfer.location_ = Trim(line.substr(9));
    } else if (line == "\r\n" || line == "\n") {
      if (!transfer.OnResponseHeadersEnd()) return CURL_WRITEFUNC_ERROR;
    }
    return length;
  }

  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    const std::size_t length = size * count;
    if (!transfer.BeginBody()) return CURL_WRITEFUNC_ERROR;
    transfer.file_error_ = transfer.file_.Write(data, length);
    if (transfer.file_error_ != 0) return CURL_WRITEFUNC_ERROR;
    transfer.received_ += length;
    if (!transfer.Notify(transfer.received_, transfer.length_, kBindStatusDownloadingData, transfer.EffectiveUrl())) {
      return CURL_WRITEFUNC_ERROR;
    }
    return length;
  }

 private:
  CURL* handle_;
  const DownloadProgressFunction& on_progress_;
  PartialFile& file_;
  bool aborted_ = false;
  std::exception_ptr exception_;
  int file_error_ = 0;
  bool body_started_ = false;
  bool redirected_ = false;
  std::string location_;  // of the response being received
  std::uint64_t received_ = 0;
  std::uint64_t length_ = 0;
};

struct ParsedUrl {
  std::int32_t result = kDownloadOk;
  std::string url;     // as handed to libcurl: blanks and non-ASCII bytes encoded
  std::string scheme;  // lower case
  std::string host;    // empty for file URLs
};

// Checks the URL before anything else is done, so that a bad one fails without a
// temporary file or a notification.
ParsedUrl ParseUrl(std::string_view url) {
  ParsedUrl parsed;
  CurlUrl handle(curl_url());
  if (!handle) return {kDownloadOutOfMemory, {}, {}, {}};
  if (url.empty() || url.find('\0') != std::string_view::npos) return {kInetInvalidUrl, {}, {}, {}};
  const std::string text(url);
  const CURLUcode set = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_ALLOW_SPACE | CURLU_URLENCODE);
  if (set == CURLUE_UNSUPPORTED_SCHEME) return {kInetUnknownProtocol, {}, {}, {}};
  if (set == CURLUE_OUT_OF_MEMORY) return {kDownloadOutOfMemory, {}, {}, {}};
  if (set != CURLUE_OK) return {kInetInvalidUrl, {}, {}, {}};

  char* part = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_URL, &part, 0) != CURLUE_OK) {
    return {kInetInvalidUrl, {}, {}, {}};
  }
  parsed.url = CurlString(part).get();
  part = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
    parsed.scheme = CurlString(part).get();
  }
  if (parsed.scheme != "http" && parsed.scheme != "https" && parsed.scheme != "file") {
    return {kInetUnknownProtocol, {}, {}, {}};
  }
  part = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    parsed.host = CurlString(part).get();
  }
  return parsed;
}

}  // namespace

std::string_view DownloadResultName(std::int32_t result) {
  switch (result) {
    case kDownloadOk: return "S_OK";
    case kDownloadAborted: return "E_ABORT";
    case kDownloadFailed: return "E_FAIL";
    case kDownloadOutOfMemory: return "E_OUTOFMEMORY";
    case kDownloadAccessDenied: return "E_ACCESSDENIED";
    case kDownloadPathNotFound: return "ERROR_PATH_NOT_FOUND";
    case kDownloadDiskFull: return "ERROR_DISK_FULL";
    case kInetInvalidUrl: return "INET_E_INVALID_URL";
    case kInetCannotConnect: return "INET_E_CANNOT_CONNECT";
    case kInetResourceNotFound: return "INET_E_RESOURCE_NOT_FOUND";
    case kInetDownloadFailure: return "INET_E_DOWNLOAD_FAILURE";
    case kInetAuthenticationRequired: return "INET_E_AUTHENTICATION_REQUIRED";
    case kInetConnectionTimeout: return "INET_E_CONNECTION_TIMEOUT";
    case kInetUnknownProtocol: return "INET_E_UNKNOWN_PROTOCOL";
    case kInetSecurityProblem: return "INET_E_SECURITY_PROBLEM";
    case kInetRedirectFailed: return "INET_E_REDIRECT_FAILED";
    case kInetInvalidCertificate: return "INET_E_INVALID_CERTIFICATE";
    default: return "unknown";
  }
}

std::int32_t DownloadUrlToFile(std::string_view url, const fs::path& target,
                               const DownloadProgressFunction& on_progress) {
  return DownloadUrlToFile(url, target, on_progress, kDefaultDownloadLimits);
}

std::int32_t DownloadUrlToFile(std::string_view url, const fs::path& target,
                               const DownloadProgressFunction& on_progress, const DownloadLimits& limits) {
  const ParsedUrl parsed = ParseUrl(url);
  if (parsed.result != kDownloadOk) return parsed.result;

  PartialFile file;
  if (const int error = file.Create(target); error != 0) return ResultFromFileError(error);

  CurlEasy handle(curl_easy_init());
  if (!handle) return kDownloadOutOfMemory;
  Transfer transfer(handle.get(), on_progress, file);

  CURLcode setup = CURLE_OK;
  const auto apply = [&setup](CURLcode result) {
    if (setup == CURLE_OK) setup = result;
  };
  CURL* const easy = handle.get();
  apply(curl_easy_setopt(easy, CURLOPT_URL, parsed.url.c_str()));
  apply(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,file"));
  apply(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  apply(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L));
  apply(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects));
  apply(curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L));
  apply(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
  apply(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
  apply(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
  apply(curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent));
  apply(curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes));
  // Zero would mean libcurl's own default of five minutes.
  apply(
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, std::max(1L, static_cast<long>(limits.connect_timeout.count()))));
  apply(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.low_speed_bytes_per_second)));
  apply(
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(limits.low_speed_window.count()))));
  apply(curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Transfer::OnConnected));
  apply(curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer));
  apply(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader));
  apply(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer));
  apply(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody));
  apply(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer));
  if (setup != CURLE_OK) return ResultFromCurl(setup, 0, false);

  if (!parsed.host.empty() && !transfer.Notify(0, 0, kBindStatusFindingResource, parsed.host)) {
    if (transfer.exception()) std::rethrow_exception(transfer.exception());
    return kDownloadAborted;
  }

  const CURLcode outcome = curl_easy_perform(easy);
  // The callbacks' own reasons for stopping come first: libcurl only saw an error.
  if (transfer.exception()) std::rethrow_exception(transfer.exception());
  if (transfer.aborted()) return kDownloadAborted;
  if (transfer.file_error() != 0) return ResultFromFileError(transfer.file_error());
  if (outcome != CURLE_OK) {
    long http_status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &http_status);
    return ResultFromCurl(outcome, http_status, transfer.redirected());
  }

  const bool go_on = transfer.BeginBody();  // an empty body is announced here
  if (go_on) {
    if (const int error = file.Finish(); error != 0) return ResultFromFileError(error);
  }
  if (!go_on || !transfer.EndBody()) {
    if (transfer.exception()) std::rethrow_exception(transfer.exception());
    return kDownloadAborted;
  }
  if (const int error = file.PlaceAt(target); error != 0) return ResultFromFileError(error);
  return kDownloadOk;
}

}  // namespace platform
