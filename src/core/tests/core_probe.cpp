// core_probe: runs pieces of the installer core in a process of their own, for tests
// and for trying the trace viewer by hand.
//
//   core_probe settings [ARGS...]   print the settings after the configuration file
//                                   beside this executable and the command line
//   core_probe check-network        print Utils::CheckNetwork()
//   core_probe trace [COUNT]        write COUNT trace lines (default 3), one per 100 ms
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "src/core/debug_log.h"
#include "src/core/installer_settings.h"
#include "src/core/utils.h"

namespace {

void Print(const char* key, const std::wstring& value) {
  std::printf("%s=%s\n", key, platform::WideToUtf8(value).c_str());
}

int PrintSettings() {
  auto& settings = InstallerSettings::Instance();
  settings.ApplyCommandLine();
  Print("ProductName", settings.ProductName);
  Print("ProductVersion", settings.ProductVersion);
  Print("InstallerFileName", settings.InstallerFileName);
  Print("DlAppNameSuffix", settings.DlAppNameSuffix);
  Print("m_DlAppVersion", settings.m_DlAppVersion);
  Print("InstCmd", settings.InstCmd);
  Print("DownloadUrl", settings.DownloadUrl);
  std::printf("DownloadType=%d\n", settings.DownloadType);
  std::printf("IsCheckNet=%d\n", settings.IsCheckNet ? 1 : 0);
  std::printf("IsEnableAppAnalytics=%d\n", settings.IsEnableAppAnalytics ? 1 : 0);
  std::printf("DownloadScale=%.17g\n", settings.DownloadScale);
  std::printf("LanguageIndex=%d\n", settings.LanguageIndex);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "settings") return PrintSettings();
  if (command == "check-network") {
    std::printf("%u\n", Utils::CheckNetwork());
    return 0;
  }
  if (command == "trace") {
    const int count = argc > 2 ? std::atoi(argv[2]) : 3;
    for (int i = 1; i <= count; ++i) {
      DEBUG_LOG(L"probe line %d of %d, data %ls\r\n", i, count, L"100%");
      platform::SleepMs(100);
    }
    return 0;
  }
  std::fprintf(stderr, "usage: core_probe settings [ARGS...] | check-network | trace [COUNT]\n");
  return 2;
}
