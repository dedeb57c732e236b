// The URL download service: fetches one URL into one file, the way URLDownloadToFileW
// does with a bind-status callback, built on libcurl's easy interface.
//
// One call is one blocking attempt. It notifies its caller of the stages of the
// transfer through a progress function that can stop the transfer, and it ends with an
// HRESULT-style result code. Retrying is the caller's business.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace platform {

// Result codes, with the values of the Windows codes they stand for.
inline constexpr std::int32_t kDownloadOk = 0;                                                 // S_OK
inline constexpr std::int32_t kDownloadAborted = static_cast<std::int32_t>(0x80004004u);       // E_ABORT
inline constexpr std::int32_t kDownloadFailed = static_cast<std::int32_t>(0x80004005u);        // E_FAIL
inline constexpr std::int32_t kDownloadOutOfMemory = static_cast<std::int32_t>(0x8007000Eu);   // E_OUTOFMEMORY
inline constexpr std::int32_t kDownloadAccessDenied = static_cast<std::int32_t>(0x80070005u);  // E_ACCESSDENIED
inline constexpr std::int32_t kDownloadPathNotFound =
    static_cast<std::int32_t>(0x80070003u);  // HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)
inline constexpr std::int32_t kDownloadDiskFull =
    static_cast<std::int32_t>(0x80070070u);  // HRESULT_FROM_WIN32(ERROR_DISK_FULL)
inline constexpr std::int32_t kInetInvalidUrl = static_cast<std::int32_t>(0x800C0002u);
inline constexpr std::int32_t kInetCannotConnect = static_cast<std::int32_t>(0x800C0004u);
inline constexpr std::int32_t kInetResourceNotFound = static_cast<std::int32_t>(0x800C0005u);
inline constexpr std::int32_t kInetDownloadFailure = static_cast<std::int32_t>(0x800C0008u);
inline constexpr std::int32_t kInetAuthenticationRequired = static_cast<std::int32_t>(0x800C0009u);
inline constexpr std::int32_t kInetConnectionTimeout = static_cast<std::int32_t>(0x800C000Bu);
inline constexpr std::int32_t kInetUnknownProtocol = static_cast<std::int32_t>(0x800C000Du);
inline constexpr std::int32_t kInetSecurityProblem = static_cast<std::int32_t>(0x800C000Eu);
inline constexpr std::int32_t kInetRedirectFailed = static_cast<std::int32_t>(0x800C0014u);
inline constexpr std::int32_t kInetInvalidCertificate = static_cast<std::int32_t>(0x800C0019u);

// How outcomes map to result codes (all in one place, url_download.cpp):
//
//   complete transfer, file in place              kDownloadOk
//   the progress function returned false          kDownloadAborted
//   URL empty, malformed or with a bad host name  kInetInvalidUrl
//   scheme other than http, https, file           kInetUnknownProtocol
//   host name not resolvable                      kInetResourceNotFound
//   HTTP 404 or 410, file:/// file missing        kInetResourceNotFound
//   HTTP 401 or 407                               kInetAuthenticationRequired
//   other HTTP status of 400 and above            kInetDownloadFailure
//   connection refused or unreachable             kInetCannotConnect
//   connect time-out or low-speed limit hit       kInetConnectionTimeout
//   server certificate not trusted                kInetInvalidCertificate
//   other TLS failure                             kInetSecurityProblem
//   too many redirects, or one to a bad scheme    kInetRedirectFailed
//   connection lost, short body, anything else    kInetDownloadFailure
//   target folder missing                         kDownloadPathNotFound
//   target folder not writable, or not private    kDownloadAccessDenied
//   (platform/private_files.h: others may write to it or replace it)
//   no space left for the file                    kDownloadDiskFull
//   other local file error                        kDownloadFailed
//   no memory for the transfer                    kDownloadOutOfMemory
//
// Every value is negative as a signed 32-bit number, except kDownloadOk.

// A short readable name for a result code ("INET_E_CANNOT_CONNECT", ...), or
// "unknown" for a code that this service never returns.
std::string_view DownloadResultName(std::int32_t result);

// Status codes of the progress notifications: the BINDSTATUS numbers.
inline constexpr std::uint32_t kBindStatusFindingResource = 1;
inline constexpr std::uint32_t kBindStatusConnecting = 2;
inline constexpr std::uint32_t kBindStatusRedirecting = 3;
inline constexpr std::uint32_t kBindStatusBeginDownloadData = 4;
inline constexpr std::uint32_t kBindStatusDownloadingData = 5;
inline constexpr std::uint32_t kBindStatusEndDownloadData = 6;
inline constexpr std::uint32_t kBindStatusSendingRequest = 11;
inline constexpr std::uint32_t kBindStatusMimeTypeAvailable = 13;

// Called with (progress, progress_max, status_code, status_text); returns true to go
// on, false to abort the transfer. Progress values are bytes of the body. The text is
// valid only during the call.
using DownloadProgressFunction = std::function<bool(std::uint64_t progress, std::uint64_t progress_max,
                                                    std::uint32_t status_code, std::wstring_view status_text)>;

// The notifications of one call, in order:
//
//   status               when                                  progress / max    text
//   FindingResource      once, before anything, http(s) only   0 / 0             host name
//   Connecting           each connection made or reused        0 / 0             peer address
//   SendingRequest       after each Connecting; also for file  0 / 0             (empty)
//   Redirecting          each redirect that is followed        0 / 0             the new URL
//   MimeTypeAvailable    final response names a content type   0 / 0             the type
//   BeginDownloadData    first body bytes (or an empty body)   0 / length        the URL in use
//   DownloadingData      after each block written to the file  so far / length   the URL in use
//   EndDownloadData      the whole body is on disk             total / length    the URL in use
//
// "length" is the length the server announced, and 0 when it announced none (a
// chunked or close-delimited body): the maximum stays 0 in every notification then.
// The notifications before BeginDownloadData are repeated for every request of a
// redirect chain. Returning false from any notification aborts the attempt with
// kDownloadAborted; returning false from EndDownloadData does too, and the file is
// then not put in place.

// Limits that keep a dead or stalled server from holding the call forever.
struct DownloadLimits {
  // Time allowed to resolve the host and connect, per connection (at least one second).
  std::chrono::seconds connect_timeout;
  // The transfer fails when it moves fewer than `low_speed_bytes_per_second` bytes a
  // second on average over `low_speed_window` (at least one second).
  std::uint32_t low_speed_bytes_per_second;
  std::chrono::seconds low_speed_window;
};

// 30 s to connect; below 1 byte a second for 60 s counts as stalled. A server that
// sends nothing at all for a minute is dead; a slow but moving one is kept.
inline constexpr DownloadLimits kDefaultDownloadLimits{std::chrono::seconds(30), 1, std::chrono::seconds(60)};

// Downloads `url` into `target` with kDefaultDownloadLimits and returns a result code
// (see the table above).
//
// - Schemes: http and https (the server certificate and host name are verified
//   against the system's trust store) and file:///. Redirects are followed, up to 20,
//   to http and https only. A blank or a non-ASCII byte in the URL is sent
//   percent-encoded; everything else is sent as given, so callers escape http URLs
//   themselves. A file:/// URL names a local path in UTF-8; percent escapes in it are
//   decoded. Proxies come from the usual environment variables (http_proxy, ...).
// - The body is written to a new temporary file beside `target` (same folder, a name
//   starting with "." and the target's name), which is renamed onto `target` only
//   after the complete body has arrived and EndDownloadData was accepted. A file
//   already at `target` is replaced then, and left as it was on any failure. A failed
//   or aborted call leaves no temporary file and no partial target. The new file gets
//   the permissions 0666 less the process umask.
// - `on_progress` is called on the calling thread only, during the call. It may be
//   empty: the transfer then runs to its end without notifications.
//
// Any thread may call, and several calls may run at once. The process must have
// called curl_global_init before.
std::int32_t DownloadUrlToFile(std::string_view url, const std::filesystem::path& target,
                               const DownloadProgressFunction& on_progress);

// The same with other limits; tests use this to notice a stall sooner.
std::int32_t DownloadUrlToFile(std::string_view url, const std::filesystem::path& target,
                               const DownloadProgressFunction& on_progress, const DownloadLimits& limits);

}  // namespace platform
