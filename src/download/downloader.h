// The downloader contract: the abstract downloader, what its reports carry and the
// rule that finds a package's expected MD5 digest.
//
// The pipeline controller creates one downloader, starts it and learns everything
// about the download through the StageCallback it passed at construction. Every run
// reports DL_CODE_START first and ends with exactly one of DL_CODE_SUCCESS,
// DL_CODE_FAIL and DL_CODE_RETRY. Reports are made synchronously on the downloader's
// worker thread, never on the caller's.
#pragma once

#include <cstddef>
#include <string>

#include "src/core/stage_report.h"

// What the download reports carry (codes of src/core/stage_report.h).
//   code               value                                  text
//   DL_CODE_START      1.0                                    ""
//   DL_CODE_PROGRESS   fraction done, 0.0 to 1.0              ""
//   DL_CODE_SUCCESS    0.0                                    kCurlReportText or kSystemReportText
//   DL_CODE_FAIL       the failing result, or 0.0             kCurlReportText or kSystemReportText
//   DL_CODE_RETRY      0.0, or the failing result             kCurlReportText
//   DL_CODE_MESSAGE    0.0                                    an integrity notice (below)
// DL_CODE_START comes before the target or any partial file is created or opened, so
// the receiver may prepare the target's folder in response. DL_CODE_SUCCESS means the
// target is complete and, where an integrity reference exists, verified.
// DL_CODE_RETRY asks the owner to call CDownloader::Start once more; a downloader
// sends it at most once in its lifetime. DL_CODE_MESSAGE does not end the run.

inline constexpr wchar_t kCurlReportText[] = L"LibCurl";
inline constexpr wchar_t kSystemReportText[] = L"URLDownloadToFile";

// Integrity notices (DL_CODE_MESSAGE texts).
inline constexpr wchar_t kCurlMd5MismatchNotice[] = L"curl文件md5校验失败";
inline constexpr wchar_t kCurlNoUrlMd5Notice[] = L"curl获取url-md5失败";
inline constexpr wchar_t kMtCurlMd5MismatchNotice[] = L"mtcurl文件md5校验失败";
inline constexpr wchar_t kMtCurlNoUrlMd5Notice[] = L"mtcurl获取url-md5失败";

// The expected MD5 of a package, taken from its resolved URL: the path segment in
// front of the file name (Utils::GetUrlParentSegment). Only a segment of exactly 32
// characters counts; anything else gives "" (no reference). The reference is compared
// exactly, so a digest published in upper case never matches the lower-case digest
// of the file.
std::string IntegrityReference(const std::string& resolved_url);
inline constexpr std::size_t kIntegrityReferenceLength = 32;

// The abstract downloader. Concrete downloaders are constructed with
// (StageCallback, source URL, target path): the callback is copied, the target path is
// the full path of the package file to produce.
class CDownloader {
 public:
  virtual ~CDownloader() = default;

  CDownloader(const CDownloader&) = delete;
  CDownloader& operator=(const CDownloader&) = delete;

  // Begins a run on the downloader's own worker thread and returns at once. Calling it
  // again after a run has ended begins a new run of the same download (that is how the
  // owner answers DL_CODE_RETRY). Any thread may call, including the downloader's own
  // worker from inside a report; runs never overlap.
  virtual void Start() = 0;

 protected:
  CDownloader() = default;
};
