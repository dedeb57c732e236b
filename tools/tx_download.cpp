// tx-download: runs one download the way the installer does, for diagnosis.
//
// Usage: tx-download [--type N] URL TARGET_PATH
//   N is a DownloadType number, as in the installer's configuration: 2 is the system
//   downloader, 3 the multi-part downloader, and every other number the single-stream
//   downloader (the default, 1).
//
// The program is the downloader's owner: it answers DL_CODE_RETRY by starting the
// downloader again, as the installer's pipeline does. It prints every report as one
// line, "code value text", in the order received (value in its shortest exact form,
// text in UTF-8). It does not create the target's folder.
//
// Exit status: 0 when the last run ended with DL_CODE_SUCCESS, 1 when it ended with
// DL_CODE_FAIL, 2 for a usage error.
#include <charconv>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/handle_owners.h"
#include "src/download/curl_downloader.h"
#include "src/download/mt_curl_downloader.h"
#include "src/download/win_downloader.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: tx-download [--type N] URL TARGET_PATH\n");
  return 2;
}

// An argument in the locale's code set, or UTF-8 when it is not valid there.
std::wstring WideArgument(const char* argument) {
  std::wstring wide = platform::MultiByteToWide(argument, platform::kCodePageAnsi);
  if (wide.empty()) wide = platform::Utf8ToWide(argument);
  return wide;
}

bool ParseType(std::string_view text, int& type) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), type);
  return error == std::errc() && end == text.data() + text.size();
}

// Receives the reports; the main thread waits here for the download to end.
class Owner {
 public:
  void Attach(CDownloader& downloader) { downloader_ = &downloader; }

  void OnReport(StageCode code, double value, const wchar_t* text) {
    char number[64];
    const auto result = std::to_chars(number, number + sizeof number, value);
    *result.ptr = '\0';
    std::printf("%d %s %s\n", CodeNumber(code), number, platform::WideToUtf8(text).c_str());
    std::fflush(stdout);

    if (code == StageCode::DL_CODE_RETRY) {
      downloader_->Start();
    } else if (code == StageCode::DL_CODE_SUCCESS || code == StageCode::DL_CODE_FAIL) {
      std::lock_guard lock(mutex_);
      last_end_ = code;
      ended_.notify_all();
    }
  }

  StageCode WaitForEnd() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return last_end_.has_value(); });
    return *last_end_;
  }

 private:
  CDownloader* downloader_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::optional<StageCode> last_end_;
};

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  int type = 1;
  int first = 1;
  if (argc > 1 && std::strncmp(argv[1], "--type", 6) == 0) {
    std::string_view value;
    if (argv[1][6] == '=') {
      value = argv[1] + 7;
      first = 2;
    } else if (argv[1][6] == '\0' && argc > 2) {
      value = argv[2];
      first = 3;
    } else {
      return Usage();
    }
    if (!ParseType(value, type)) {
      std::fprintf(stderr, "tx-download: the type must be a number, not \"%.*s\"\n", static_cast<int>(value.size()),
                   value.data());
      return 2;
    }
  }
  if (argc - first != 2) return Usage();
  const std::wstring url = WideArgument(argv[first]);
  const std::wstring target = WideArgument(argv[first + 1]);

  const platform::CurlGlobal curl;
  if (!curl.ready()) {
    std::fprintf(stderr, "tx-download: libcurl cannot be initialised\n");
    return 1;
  }
  Owner owner;
  const StageCallback callback = [&owner](StageCode code, double value, const wchar_t* text) {
    owner.OnReport(code, value, text);
  };
  StageCode end = StageCode::DL_CODE_FAIL;
  {
    std::unique_ptr<CDownloader> downloader;
    if (type == 2) {
      downloader = std::make_unique<CWinDownloader>(callback, url, target);
    } else if (type == 3) {
      downloader = std::make_unique<CMTCurlDownloader>(callback, url, target);
    } else {
      downloader = std::make_unique<CCurlDownloader>(callback, url, target);
    }
    owner.Attach(*downloader);
    downloader->Start();
    end = owner.WaitForEnd();
  }
  return end == StageCode::DL_CODE_SUCCESS ? 0 : 1;
}
