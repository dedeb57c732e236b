// Helpers shared by the download tests: the process set-up the downloaders expect,
// temporary folders, packages, and an owner that records every report.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <clocale>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread_info.h"
#include "src/download/downloader.h"
#include "src/download/server/download_server.h"
#include "testing/curl_environment.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

// Failure messages name a code by its number and name.
inline std::ostream& operator<<(std::ostream& out, StageCode code) {
  const std::wstring_view name = Name(code);
  return out << CodeNumber(code) << (name.empty() ? "" : " ") << std::string(name.begin(), name.end());
}

namespace download_test {

using enum StageCode;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the installer's entry point does before any download: the locale's code set
// (UTF-8 here) for file names, and libcurl's process-wide set-up.
class DownloadEnvironment : public tarvex_test::CurlEnvironment {
 public:
  void SetUp() override {
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    CurlEnvironment::SetUp();
  }
};

// A package just above the 1 MiB floor, with content that shows a misplaced byte.
inline constexpr std::size_t kPackageSize = 1048576 + 4096;

inline std::string MakePackage(std::size_t size = kPackageSize, unsigned seed = 7) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + i / 7 + seed) & 0xFF);
  return body;
}

// Publishes `package` on `server` the way the download server publishes packages:
// "/software/199" redirects to "/files/<digest>/package.exe", where the digest is the
// package's own MD5 unless given. Returns the path the package is served at.
inline std::string PublishPackage(download_server::LoopbackDownloadServer& server, const std::string& package,
                                  download_server::Behaviour behaviour = {},
                                  std::optional<std::string> digest = std::nullopt) {
  std::string final_path = "/files/" + digest.value_or(download_server::Md5Hex(package)) + "/package.exe";
  server.AddContent(final_path, package, behaviour);
  server.AddRedirect("/software/199", final_path);
  return final_path;
}

inline std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

using tarvex_test::ReadFile;
using tarvex_test::WriteFile;

// A fresh folder under the temporary folder, removed with its content.
class TempFolder : public tarvex_test::TempDir {
 public:
  TempFolder() : TempDir("tarvex-download") {}
  fs::path Package() const { return path() / "__Package_Quillmark.exe"; }
};

struct Report {
  StageCode code;
  double value;
  std::wstring text;
  std::uint32_t thread;
  std::time_t second;  // calendar second of arrival
};

// Marks, in the report list, the moment the owner's own Start() call returned inside
// its DL_CODE_RETRY handler.
inline constexpr StageCode kStartReturned{0};

// The downloader's owner, as the pipeline controller behaves: it answers DL_CODE_RETRY
// by calling Start() from inside the report. It records every report and tells when
// the download has ended (DL_CODE_SUCCESS or DL_CODE_FAIL).
class Owner {
 public:
  StageCallback Callback() {
    return [this](StageCode code, double value, const wchar_t* text) {
      {
        std::lock_guard lock(mutex_);
        reports_.push_back({code, value, text, platform::CurrentThreadId(), std::time(nullptr)});
        if (code == DL_CODE_SUCCESS || code == DL_CODE_FAIL) ++ends_;
      }
      changed_.notify_all();
      if (code == DL_CODE_RETRY && retry_on_request_ && downloader_ != nullptr) {
        downloader_->Start();
        std::lock_guard lock(mutex_);
        reports_.push_back({kStartReturned, 0.0, L"", platform::CurrentThreadId(), std::time(nullptr)});
      }
    };
  }

  void Attach(CDownloader& downloader) { downloader_ = &downloader; }
  void set_retry_on_request(bool retry) { retry_on_request_ = retry; }

  // Waits until `count` downloads have ended; false after a minute (a hang).
  bool WaitForEnds(int count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return ends_ >= count; });
  }
  // Waits for the first report with `code`; false after a minute.
  bool WaitFor(StageCode code) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] {
      for (const auto& report : reports_) {
        if (report.code == code) return true;
      }
      return false;
    });
  }

  std::vector<Report> Reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // Every code except progress, in order.
  std::vector<StageCode> Codes() const {
    std::vector<StageCode> codes;
    for (const auto& report : Reports()) {
      if (report.code != DL_CODE_PROGRESS) codes.push_back(report.code);
    }
    return codes;
  }
  std::vector<Report> With(StageCode code) const {
    std::vector<Report> found;
    for (const auto& report : Reports()) {
      if (report.code == code) found.push_back(report);
    }
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Report> reports_;
  int ends_ = 0;
  CDownloader* downloader_ = nullptr;
  bool retry_on_request_ = true;
};

// Every run (from DL_CODE_START on) ends with exactly one of DL_CODE_SUCCESS,
// DL_CODE_FAIL and DL_CODE_RETRY, and nothing of a run comes after its end.
inline void ExpectWellFormedRuns(const std::vector<StageCode>& codes) {
  bool in_run = false;
  for (const StageCode code : codes) {
    if (code == kStartReturned) continue;
    if (code == DL_CODE_START) {
      EXPECT_FALSE(in_run) << "a run began before the previous one ended";
      in_run = true;
      continue;
    }
    EXPECT_TRUE(in_run) << "report " << code << " outside a run";
    if (code == DL_CODE_SUCCESS || code == DL_CODE_FAIL || code == DL_CODE_RETRY) in_run = false;
  }
  EXPECT_FALSE(in_run) << "the last run never ended";
}

}  // namespace download_test
