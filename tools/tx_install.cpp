// tx-install: the installer's pipeline without its window, for people who operate
// installations and for the demo.
//
// Usage: tx-install --install-dir DIR [--old-uninstaller PATH] [INSTALLER OPTIONS]...
//   --install-dir DIR         the installation folder (required)
//   --old-uninstaller PATH    a previous version's uninstaller, removed first
//   INSTALLER OPTIONS         the installer's own options (-downloadurl=..., -downloadtype=...,
//                             -instcmd=..., -language=..., -isenableappanalytics=...),
//                             applied over TarvexInstallerConfig.ini beside this program
//
// It runs the whole pipeline as the installer does: the previous version's removal,
// the download with verification, and the package's installation, and reports the
// install funnel to analytics as the window would (when analytics are enabled). Every
// stage report is printed as one line, "code value text", in the order received.
//
// Exit status: 0 when the installation ended with 2003, 1 when the pipeline stopped
// otherwise (1004, 2004, 5004, 5005), 2 for a usage error.
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/tracker/installer_analytics.h"
#include "platform/codepage.h"
#include "platform/crash_handler.h"
#include "platform/handle_owners.h"
#include "platform/paths.h"
#include "src/core/installer_settings.h"
#include "src/core/stage_report.h"
#include "src/core/utils.h"
#include "src/ui/install_records.h"
#include "src/ui/install_session.h"

namespace {

namespace fs = std::filesystem;

int Usage() {
  std::fprintf(stderr, "usage: tx-install --install-dir DIR [--old-uninstaller PATH] [INSTALLER OPTIONS]...\n");
  return 2;
}

// An argument in the locale's code set, or UTF-8 when it is not valid there.
std::wstring WideArgument(const char* argument) {
  std::wstring wide = platform::MultiByteToWide(argument, platform::kCodePageAnsi);
  if (wide.empty()) wide = platform::Utf8ToWide(argument);
  return wide;
}

// Prints a stage report as one line, "code value text".
void PrintReport(const ui::PipelineReport& report) {
  char number[64];
  const auto printed = std::to_chars(number, number + sizeof number, report.value);
  *printed.ptr = '\0';
  std::printf("%d %s %s\n", CodeNumber(report.code), number, platform::WideToUtf8(report.text).c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  // As the installer's entry point does: a crash stages the funnel and the crash
  // events for the next run.
  platform::InstallCrashHandler(&tarvex::analytics::SaveCrashReport);
  std::wstring install_dir;
  std::wstring old_uninstaller;
  std::vector<std::wstring> installer_arguments{WideArgument(argv[0])};
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    auto value_of = [&](std::string_view name, std::wstring& value) {
      if (argument == name && i + 1 < argc) {
        value = WideArgument(argv[++i]);
        return true;
      }
      if (argument.size() > name.size() && argument.substr(0, name.size()) == name && argument[name.size()] == '=') {
        value = WideArgument(argv[i] + name.size() + 1);
        return true;
      }
      return false;
    };
    if (value_of("--install-dir", install_dir) || value_of("--old-uninstaller", old_uninstaller)) continue;
    if (argument.rfind("--", 0) == 0) return Usage();
    installer_arguments.push_back(WideArgument(argv[i]));
  }
  if (install_dir.empty()) return Usage();
  install_dir = platform::WidePath(fs::absolute(platform::NativePath(install_dir)).lexically_normal());
  if (install_dir.size() > 1 && install_dir.back() == L'/') install_dir.pop_back();

  // As the window does before an installation: a folder that cannot be made, or
  // that another user could change under the package, is an invalid folder.
  std::wstring reason = L"the folder cannot be created";
  if (!Utils::CreateDirectories(install_dir) || !Utils::IsPrivateFolder(install_dir, reason)) {
    std::fprintf(stderr, "tx-install: 无效路径 (invalid folder) %s: %s\n", platform::WideToUtf8(install_dir).c_str(),
                 platform::WideToUtf8(reason).c_str());
    return 1;
  }

  InstallerSettings& settings = InstallerSettings::Instance();
  settings.ApplyArguments(installer_arguments);

  const platform::CurlGlobal curl;
  if (!curl.ready()) {
    std::fprintf(stderr, "tx-install: libcurl cannot be initialised\n");
    return 1;
  }
  tarvex::analytics::InitAnalytics();
  tarvex::analytics::ReportClickEvent({{L"AB", settings.AbGroup}}, L"立即安装");
  tarvex::analytics::ReportViewEvent({{L"AB", settings.AbGroup}});

  StageCode final_code = StageCode::DL_CODE_FAIL;
  {
    // The session sends the window's funnel events before each line is printed.
    ui::InstallSession session(&PrintReport, PipelineConfig::FromSettings(settings));
    std::wstring console_user;
    const bool admin_account = Utils::GetConsoleUserName(console_user) && Utils::IsAdminAccount(console_user);
    session.Configure({.url = settings.DownloadUrl,
                       .old_uninstaller_path = old_uninstaller,
                       .install_dir = install_dir,
                       .desktop_shortcut = true,
                       .quick_launch_shortcut = true,
                       .admin_account = admin_account,
                       .elevated = Utils::IsAdminGroupMember(),
                       .language = LanguageCodeOf(settings.LanguageIndex)});
    session.Start();
    final_code = session.WaitForEnd();
  }
  tarvex::analytics::ShutdownAnalytics();
  return final_code == StageCode::IST_CODE_SUCCESS ? 0 : 1;
}
