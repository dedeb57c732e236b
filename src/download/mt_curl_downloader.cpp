#include "src/download/mt_curl_downloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/private_files.h"
#include "platform/unique_fd.h"
#include "src/core/debug_log.h"
#include "src/core/utils.h"
#include "src/download/curl_transfer.h"

namespace {

// libcurl's receive buffer for a range. Larger blocks than libcurl's 16 KiB mean fewer
// calls into the write function and fewer writes to the part file; on a fast link the
// two ranges are otherwise bound by that per-block work.
constexpr long kReceiveBufferSize = 256 * 1024;

void SleepFor(std::chrono::milliseconds duration) {
  if (duration.count() > 0) platform::SleepMs(static_cast<std::uint32_t>(duration.count()));
}

// The size of the file at `path`, or -1 when there is none.
std::int64_t FileSize(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return -1;
  return static_cast<std::int64_t>(status.st_size);
}

std::string PartPath(const std::string& package_path, int index) { return package_path + "_" + std::to_string(index); }

// Appends the file at `source_path` to the end of the file at `target_path`. The
// kernel copies between the two files where it can, without a trip through this
// process; otherwise the bytes go through a buffer. False when either file cannot be
// opened, read or written.
bool AppendFile(const std::string& target_path, const std::string& source_path) {
  const platform::UniqueFd source = platform::OpenNoFollow(source_path, O_RDONLY);
  platform::UniqueFd target = platform::OpenNoFollow(target_path, O_WRONLY);
  if (!source || !target) return false;
  // Positions are passed explicitly: the kernel copy refuses a descriptor that
  // appends by itself.
  off_t target_end = ::lseek(target.get(), 0, SEEK_END);
  if (target_end < 0) return false;

  bool kernel_copy = true;
  while (kernel_copy) {
    const ssize_t copied = ::copy_file_range(source.get(), nullptr, target.get(), &target_end, 1 << 30, 0);
    if (copied > 0) continue;
    if (copied == 0) return ::close(target.release()) == 0;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    kernel_copy = false;  // these files cannot be copied by the kernel
  }

  constexpr std::size_t kBlock = 1 << 20;
  const auto block = std::make_unique<char[]>(kBlock);
  for (;;) {
    const ssize_t got = ::read(source.get(), block.get(), kBlock);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::pwrite(target.get(), block.get() + done, static_cast<std::size_t>(got - done), target_end);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += put;
      target_end += put;
    }
  }
  return ::close(target.release()) == 0;
}

}  // namespace

std::vector<CMTCurlDownloader::ByteRange> CMTCurlDownloader::PlanRanges(std::int64_t file_length, std::int64_t unit) {
  std::vector<ByteRange> ranges;
  if (file_length < 1) return ranges;
  const std::int64_t count = std::clamp<std::int64_t>(unit > 0 ? file_length / unit : 1, 1, kMaxRanges);
  const std::int64_t range_size = file_length / count;
  for (std::int64_t index = 0; index < count; ++index) {
    const std::int64_t first = index * range_size;
    const std::int64_t last = index == count - 1 ? file_length - 1 : first + range_size - 1;
    ranges.push_back({first, last});
  }
  return ranges;
}

CMTCurlDownloader::CMTCurlDownloader(StageCallback callback, std::wstring url, std::wstring target_path,
                                     bool curl_ready)
    : CMTCurlDownloader(std::move(callback), std::move(url), std::move(target_path), Tuning{}, curl_ready) {}

CMTCurlDownloader::CMTCurlDownloader(StageCallback callback, std::wstring url, std::wstring target_path, Tuning tuning,
                                     bool curl_ready)
    : callback_(std::move(callback)),
      target_path_(std::move(target_path)),
      url_(std::move(url)),
      tuning_(tuning),
      curl_ready_(curl_ready),
      package_path_(Utils::WideToMultiByte(target_path_, platform::kCodePageAnsi)),
      runs_(L"ABDEF", [this] { RunBody(); }) {
  // A new installer run never resumes the parts of an earlier one.
  std::remove(package_path_.c_str());
  DeletePartFiles();
}

CMTCurlDownloader::~CMTCurlDownloader() {
  stopping_.store(true);
  runs_.WaitUntilIdle();
  // No later run can resume them.
  DeletePartFiles();
}

void CMTCurlDownloader::Start() {
  if (stopping_.load()) return;
  if (runs_.Start()) return;
  Report(StageCode::DL_CODE_START, 1.0, L"");
  Report(StageCode::DL_CODE_FAIL, 0.0, kCurlReportText);
}

void CMTCurlDownloader::RunBody() {
  // A run asked for from the last report while the downloader is going away does
  // nothing, as a Start() then does.
  if (stopping_.load()) return;
  std::vector<std::unique_ptr<Utils::Thread>> ranges;
  if (Start_Down(ranges)) waitForFinishThreadFun(ranges);
}

double CMTCurlDownloader::ReportedPercent() {
  std::lock_guard lock(progress_mutex_);
  return reported_percent_;
}

void CMTCurlDownloader::SetReportedPercent(double percent) {
  std::lock_guard lock(progress_mutex_);
  reported_percent_ = percent;
}

void CMTCurlDownloader::DeletePartFiles() const {
  for (int index = 0; index < kMaxRanges; ++index) std::remove(PartPath(package_path_, index).c_str());
}

bool CMTCurlDownloader::Start_Down(std::vector<std::unique_ptr<Utils::Thread>>& ranges) {
  Report(StageCode::DL_CODE_START, 1.0, L"");
  DEBUG_LOG(L"start download\r\n");

  // A local file name reaches the file system in the platform's own code page.
  const bool file_url = url_.starts_with(L"file:///");
  const std::string url = Utils::WideToMultiByte(url_, file_url ? platform::kCodePageAnsi : platform::kCodePageUtf8);

  std::remove(package_path_.c_str());
  // Parts of a run that had reported progress are resumed; anything else starts over.
  if (ReportedPercent() == 0.0) DeletePartFiles();
  ReleaseNodes();

  if (real_url_.empty() || file_length_ < kMinPackageSize) {
    if (stopping_.load() || !getRealDownloadUrl(url)) {
      Report(StageCode::DL_CODE_FAIL, 0.0, kCurlReportText);
      return false;
    }
  }

  const std::vector<ByteRange> planned = PlanRanges(file_length_, tuning_.range_unit);
  for (std::size_t index = 0; index < planned.size(); ++index) {
    const ByteRange& range = planned[index];
    auto node = std::make_unique<DownloadPartNode>();
    node->part_path = PartPath(package_path_, static_cast<int>(index));
    std::int64_t on_disk = std::max<std::int64_t>(FileSize(node->part_path), 0);
    if (on_disk > range.last - range.first + 1) {
      // More than the range can hold was never written by this downloader: the file is
      // not ours to resume.
      std::remove(node->part_path.c_str());
      on_disk = 0;
    }
    node->next_pos = range.first + on_disk;
    node->last_pos = range.last;
    node->received.store(on_disk);
    node->handle.reset(curl_easy_init());
    node->url = real_url_;
    if (node->next_pos > node->last_pos) {
      node->status = 0;
    } else {
      // Never through a link, never in a folder that another user controls.
      node->file = platform::OpenForAppendInPrivateFolder(node->part_path);
      node->status = node->file ? kRangePending : kPartNotWritable;
    }
    parts_.push_back(std::move(node));
  }

  bool first_launch = true;
  for (const auto& node : parts_) {
    if (node->status != kRangePending) continue;
    if (!first_launch) SleepFor(tuning_.launch_gap);
    first_launch = false;
    DownloadPartNode* const part = node.get();
    auto thread =
        std::make_unique<Utils::Thread>(this, L"mtcurl-range", [this, part](void*) { downloadThreadFun(*part); });
    if (!thread->exists()) continue;  // the range stays pending: the run fails with kRangePending
    running_parts_.fetch_add(1);
    thread->Start();
    ranges.push_back(std::move(thread));
  }

  return true;
}

bool CMTCurlDownloader::getRealDownloadUrl(const std::string& url) {
  real_url_.clear();
  md5_reference_.clear();
  file_length_ = 0;
  if (!curl_ready_) return false;

  const platform::CurlEasy handle(curl_easy_init());
  if (!handle) return false;
  CURL* const easy = handle.get();
  // The header list must outlive the request.
  const platform::CurlHeaderList headers(curl_slist_append(nullptr, "Connection: keep-alive"));
  int refused = CURLE_OK;
  refused |= curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  refused |= curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  refused |= curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  refused |= curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  refused |= curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &DiscardBody);
  refused |= curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(tuning_.connect_timeout.count()));
  if (refused != CURLE_OK) return false;

  const CURLcode result = curl_easy_perform(easy);
  if (result != CURLE_OK) {
    DEBUG_LOG(L"error:%d:%s\r\n", static_cast<int>(result), curl_easy_strerror(result));
    return false;
  }

  char* effective = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr &&
      *effective != '\0') {
    real_url_ = effective;
    DEBUG_LOG(L"Download File real url %s\r\n", real_url_.c_str());
    md5_reference_ = IntegrityReference(real_url_);
  }

  curl_off_t length = -1;
  long status = 0;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 200 && status <= 399) {
    file_length_ = static_cast<std::int64_t>(length);
    DEBUG_LOG(L"Download File Length %lld\r\n", static_cast<long long>(file_length_));
  }
  return !real_url_.empty() && file_length_ >= kMinPackageSize;
}

void CMTCurlDownloader::downloadThreadFun(DownloadPartNode& node) {
  RetryBudget budget(kRetryBudget);
  std::int32_t result = downloadExe(node);
  // A downloader that is going away does not try again.
  while (result != CURLE_OK && budget.Charge(result) && !stopping_.load()) {
    DEBUG_LOG(L"CurlDownLoader Code=%d\r\n", result);
    SleepFor(tuning_.retry_pause);
    result = downloadExe(node);
  }
  node.file.reset();
  // Hands the node over to the run's worker.
  running_parts_.fetch_sub(1);
  std::lock_guard lock(finish_mutex_);
  parts_finished_.notify_all();
}

std::int32_t CMTCurlDownloader::downloadExe(DownloadPartNode& node) {
  if (!node.handle) return node.status = CURLE_FAILED_INIT;
  // The part file went with a failed close: the next run starts from what is on disk.
  if (!node.file) return node.status = CURLE_WRITE_ERROR;

  char range[64];
  std::snprintf(range, sizeof range, "%" PRId64 "-%" PRId64, node.next_pos, node.last_pos);
  node.attempt_first = node.next_pos;
  node.body_checked = false;

  CURL* const easy = node.handle.get();
  int refused = CURLE_OK;
  refused |= curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  refused |= curl_easy_setopt(easy, CURLOPT_URL, node.url.c_str());
  refused |= curl_easy_setopt(easy, CURLOPT_TIMEOUT, 0L);
  refused |= curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  refused |= curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CMTCurlDownloader::WriteRange);
  refused |= curl_easy_setopt(easy, CURLOPT_WRITEDATA, &node);
  refused |= curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  refused |= curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CMTCurlDownloader::Progress);
  refused |= curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  refused |= curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
  refused |= curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(tuning_.connect_timeout.count()));
  refused |= curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, tuning_.low_speed_limit);
  refused |= curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(tuning_.low_speed_time.count()));
  refused |= curl_easy_setopt(easy, CURLOPT_RANGE, range);
  refused |= curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  if (refused != CURLE_OK) {
    curl_easy_reset(easy);
    return node.status = refused;
  }

  std::int32_t result = curl_easy_perform(easy);
  if (result != CURLE_OK) {
    DEBUG_LOG(L"error:%d:%s\r\n", result, CurlResultText(result));
  } else {
    DEBUG_LOG(L"curl_easy_cleanup\r\n");
  }
  curl_easy_reset(easy);

  // Every byte of the range is on disk, even when the response went on beyond it (and
  // the attempt ended with a write error): the range is done.
  if (node.next_pos > node.last_pos) {
    result = CURLE_OK;
  } else if (result == CURLE_OK) {
    // libcurl sees no error when the connection closes inside the response header or
    // inside a body that only the close delimits. The range is not complete: this is
    // a broken connection, and the next attempt continues where the part file ends.
    DEBUG_LOG(L"range %s: short transfer\r\n", node.part_path.c_str());
    result = CURLE_PARTIAL_FILE;
  }
  if (result == CURLE_OK) {
    // Buffered bytes reach the disk only here; a part that cannot be written whole is
    // not complete.
    if (std::fclose(node.file.release()) != 0) result = CURLE_WRITE_ERROR;
  }
  return node.status = result;
}

std::size_t CMTCurlDownloader::WriteRange(char* data, std::size_t size, std::size_t count, void* user) {
  auto* const node = static_cast<DownloadPartNode*>(user);
  const std::size_t n = size * count;
  if (node == nullptr || !node->file || node->next_pos > node->last_pos) return 0;

  if (!node->body_checked) {
    node->body_checked = true;
    // A server that ignores the Range header answers 200 with the package from its
    // first byte: that fits only a range that begins there. Any other range would get
    // bytes of a different part of the package.
    long status = 0;
    curl_easy_getinfo(node->handle.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status == 200 && node->attempt_first != 0) {
      DEBUG_LOG(L"range %s: the server sent the whole package\r\n", node->part_path.c_str());
      return 0;
    }
  }

  std::size_t wanted = n;
  const std::int64_t room = node->last_pos - node->next_pos + 1;
  if (static_cast<std::int64_t>(n) > room) wanted = static_cast<std::size_t>(room);
  const std::size_t written = std::fwrite(data, 1, wanted, node->file.get());
  node->next_pos += static_cast<std::int64_t>(written);
  node->received.fetch_add(static_cast<std::int64_t>(written));
  return written;
}

int CMTCurlDownloader::Progress(void* downloader, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& self = *static_cast<CMTCurlDownloader*>(downloader);
  if (self.stopping_.load()) return 1;

  // One lock for the second, the sum and the report: the two ranges never report the
  // same second, and reports never overtake each other.
  std::lock_guard lock(self.progress_mutex_);
  const std::int64_t now = std::time(nullptr);
  if (now - self.last_progress_second_ < 1) return 0;
  self.last_progress_second_ = now;

  double percent = 0.0;
  if (self.file_length_ >= kMinPackageSize) {
    for (const auto& node : self.parts_) {
      const std::int64_t received = node->received.load();
      if (received > 0) percent += static_cast<double>(received) * 100.0 / static_cast<double>(self.file_length_);
    }
    if (percent > 100.0) return 0;
  }
  if (percent - self.reported_percent_ >= 1.0) {
    self.reported_percent_ = percent;
    self.Report(StageCode::DL_CODE_PROGRESS, percent / 100.0, L"");
  }
  return 0;
}

void CMTCurlDownloader::waitForFinishThreadFun(std::vector<std::unique_ptr<Utils::Thread>>& ranges) {
  {
    std::unique_lock lock(finish_mutex_);
    while (running_parts_.load() > 0) parts_finished_.wait_for(lock, tuning_.finish_poll);
  }
  ranges.clear();  // they have handed their nodes over; this waits for them to exit

  std::int32_t error = CURLE_OK;
  for (const auto& node : parts_) {
    if (node->status != CURLE_OK) {
      error = node->status;
      break;
    }
  }
  if (error != CURLE_OK) {
    ReleaseNodes();
    if (ReportedPercent() == 0.0) DeletePartFiles();
    ReportRunFailure(error);
    return;
  }

  // A joined package starts every later run from scratch.
  SetReportedPercent(0.0);
  const bool joined = JoinParts(package_path_);
  DeletePartFiles();
  ReleaseNodes();
  if (!joined) {
    ReportRunFailure(kJoinFailed);
    return;
  }

  if (md5_reference_.size() == kIntegrityReferenceLength) {
    // A package that cannot be read back cannot be verified, and is not accepted.
    if (Utils::GetFileMd5(package_path_) != md5_reference_) {
      Report(StageCode::DL_CODE_MESSAGE, 0.0, kMtCurlMd5MismatchNotice);
      std::remove(package_path_.c_str());
      if (md5_retry_done_ || stopping_.load()) {
        DEBUG_LOG(L"finish recv, md5 chaek failed and retry failed.\r\n");
        Report(StageCode::DL_CODE_FAIL, 0.0, kCurlReportText);
      } else {
        md5_retry_done_ = true;
        DEBUG_LOG(L"finish recv, md5 chaek failed retry once.\r\n");
        Report(StageCode::DL_CODE_RETRY, 0.0, kCurlReportText);
      }
      return;
    }
  } else {
    Report(StageCode::DL_CODE_MESSAGE, 0.0, kMtCurlNoUrlMd5Notice);
  }
  DEBUG_LOG(L"finish recv\r\n");
  Report(StageCode::DL_CODE_SUCCESS, 0.0, kCurlReportText);
}

void CMTCurlDownloader::ReportRunFailure(std::int32_t error) {
  if (md5_retry_done_ || stopping_.load()) {
    SetReportedPercent(0.0);
    Report(StageCode::DL_CODE_FAIL, static_cast<double>(error), kCurlReportText);
  } else {
    md5_retry_done_ = true;
    Report(StageCode::DL_CODE_RETRY, static_cast<double>(error), kCurlReportText);
  }
}

bool CMTCurlDownloader::JoinParts(const std::string& package_path) {
  const std::string& joined = parts_.front()->part_path;
  for (std::size_t index = 1; index < parts_.size(); ++index) {
    const std::string& path = parts_[index]->part_path;
    if (!AppendFile(joined, path)) return false;
    DEBUG_LOG(L"partPath::%s\r\n", path.c_str());
  }
  return std::rename(joined.c_str(), package_path.c_str()) == 0;
}
