/*
 * Builds the package's silent-install command line from the stored choices, runs the package on a
 * ConsoleStage worker and turns its key=value output lines into stage reports. The setters must
 * come before Start, because Start reads the members once to build command_line_. Run then reports
 * the start and zero progress, and RunProgram calls Parse for each decoded chunk until the package
 * ends.
 */
#include "src/install/installer.h"

#include <utility>

#include "platform/command_line.h"
#include "src/core/debug_log.h"
#include "src/install/console_protocol.h"

namespace {

const wchar_t* BoolText(bool value) { return value ? L"true" : L"false"; }

}  // namespace

CInstaller::CInstaller(StageCallback callback, std::wstring package_command, std::wstring install_dir,
                       bool desktop_shortcut, bool quick_launch_shortcut, bool admin_account,
                       std::chrono::milliseconds poll_interval)
    : ConsoleStage(std::move(callback), poll_interval),
      package_command_(std::move(package_command)),
      install_dir_(std::move(install_dir)),
      quick_launch_shortcut_(quick_launch_shortcut),
      desktop_shortcut_(desktop_shortcut),
      admin_account_(admin_account) {}

// The worker runs this class's Run and Parse, so it is joined here, before this class's members go
// away, and not only in the base destructor.
CInstaller::~CInstaller() { JoinWorker(); }

void CInstaller::Start() {
  // Example: with admin account true, token false, both shortcuts true and no language, options or
  // folder, the line is the package command followed by " /S -console=show -version=1.0.0
  // -adminact=true -authorizationact=false -dsc=true -ssc=true".
  command_line_ = package_command_;
  command_line_ += L" /S -console=show -version=1.0.0";
  command_line_ += L" -adminact=";
  command_line_ += BoolText(admin_account_);
  command_line_ += L" -authorizationact=";
  command_line_ += BoolText(admin_token_);
  command_line_ += L" -dsc=";
  command_line_ += BoolText(desktop_shortcut_);
  command_line_ += L" -ssc=";
  command_line_ += BoolText(quick_launch_shortcut_);
  if (!language_.empty()) command_line_ += L" -inslang=\"" + language_ + L"\"";
  // The extra options are appended unquoted, so any quoting they carry reaches the package as
  // written.
  if (!inst_cmd_.empty()) command_line_ += L" " + inst_cmd_;
  if (!install_dir_.empty()) {
    command_line_ += L" -instdir=\"" + install_dir_ + L"\"";
    // The package takes everything after /D= as the folder, blanks included, which
    // is why it must stay the last switch.
    command_line_ += L" /D=" + install_dir_;
  }

  // When no thread can be made, the failure is reported on the calling thread and Run never
  // happens.
  if (!StartWorker(L"ABDEF")) Report(StageCode::IST_CODE_FAIL, 2.0, L"");
}

void CInstaller::Run() {
  Report(StageCode::IST_CODE_START, 0.0, L"");
  Report(StageCode::IST_CODE_PROGRESS, 0.0, L"");
  RunProgram(PackagePath(), console_protocol::AfterVerdict::kDiscard, StageCode::IST_CODE_FAIL,
             StageCode::IST_CODE_SUCCESS);
}

std::int32_t CInstaller::Parse(std::wstring_view text) {
  namespace cp = console_protocol;
  // The chunk's verdict comes from the last verdict line in it: State=Success followed by Error=x
  // returns 1000. Lines with no known key are ignored.
  std::int32_t verdict = 0;
  for (const std::wstring_view line : cp::SplitLines(text)) {
    if (auto value = cp::ValueOf(line, L"Progress=")) {
      Report(StageCode::IST_CODE_PROGRESS, cp::DoubleValue(*value), L"");
    } else if (auto inst_path = cp::ValueOf(line, L"InstPath=")) {
      Report(StageCode::IST_CODE_INST_PATH, 0.0, cp::TextValue(*inst_path));
    } else if (auto state = cp::ValueOf(line, L"State=")) {
      const std::wstring text_value = cp::TextValue(*state);
      const std::wstring_view word = cp::Trim(text_value);
      // Only the trimmed words Success and Fail give a verdict; any other State value is ignored.
      if (word == L"Success") {
        Report(StageCode::IST_CODE_SUCCESS, 0.0, L"");
        verdict = 1;
      } else if (word == L"Fail") {
        Report(StageCode::IST_CODE_FAIL, 0.0, L"安装包安装失败");
        verdict = 1000;
      }
    } else if (cp::ValueOf(line, L"InstallVersion=")) {
      // The package's version numbers are not used.
    } else if (auto exe_path = cp::ValueOf(line, L"ExePath=")) {
      const std::wstring path = cp::TextValue(*exe_path);
      DEBUG_LOG(L"ExePath: %ls", path.c_str());
      // ExePath and StartExe give the same report, but only ExePath is also logged.
      Report(StageCode::IST_CODE_EXE_PATH, 0.0, path);
    } else if (auto start_exe = cp::ValueOf(line, L"StartExe=")) {
      Report(StageCode::IST_CODE_EXE_PATH, 0.0, cp::TextValue(*start_exe));
    } else if (auto uninst_exe_path = cp::ValueOf(line, L"UninstExePath=")) {
      Report(StageCode::IST_CODE_UNINST_EXE_PATH, 0.0, cp::TextValue(*uninst_exe_path));
    } else if (auto uninst_exe = cp::ValueOf(line, L"UninstExe=")) {
      Report(StageCode::IST_CODE_UNINST_EXE_PATH, 0.0, cp::TextValue(*uninst_exe));
    } else if (auto uninst_ep = cp::ValueOf(line, L"UninstEp=")) {
      Report(StageCode::IST_CODE_UNINST_EP, 0.0, cp::TextValue(*uninst_ep));
    } else if (auto error = cp::ValueOf(line, L"Error=")) {
      Report(StageCode::IST_CODE_FAIL, 1000.0, cp::TextValue(*error));
      verdict = 1000;
    } else if (auto top_show = cp::ValueOf(line, L"TopShowDetention=")) {
      // The value goes through a 32-bit unsigned cast, so a negative number such as -1 is reported
      // as 4294967295.
      Report(StageCode::IST_CODE_TOP_SHOW_DETENTION,
             static_cast<double>(static_cast<std::uint32_t>(cp::IntValue(*top_show))), L"");
    } else if (auto finish_close = cp::ValueOf(line, L"FinsihCloseDetention=")) {
      // The key is spelled so by the packages; the correct spelling is not a key.
      Report(StageCode::IST_CODE_FINISH_CLOSE_DETENTION,
             static_cast<double>(static_cast<std::uint32_t>(cp::IntValue(*finish_close))), L"");
    } else if (auto start_url = cp::ValueOf(line, L"StartUrl=")) {
      Report(StageCode::IST_CODE_START_URL, 0.0, cp::TextValue(*start_url));
    } else if (auto startup = cp::ValueOf(line, L"StartupStyle=")) {
      const std::wstring text_value = cp::TextValue(*startup);
      const std::wstring_view word = cp::Trim(text_value);
      // AutoStartup gives 1, UserStartup gives 2, and any other word gives 0.
      const double style = word == L"AutoStartup" ? 1.0 : word == L"UserStartup" ? 2.0 : 0.0;
      Report(StageCode::IST_CODE_STARTUP_STYLE, style, L"");
    } else if (auto encode = cp::ValueOf(line, L"Encode=")) {
      const std::wstring text_value = cp::TextValue(*encode);
      // The new code page applies only to chunks decoded after this one, because the rest of this
      // chunk was already decoded with the old one.
      set_code_page(cp::PackageCodePage(cp::Trim(text_value)));
    } else if (auto message = cp::ValueOf(line, L"Message=")) {
      Report(StageCode::IST_CODE_MESSAGE, 0.0, cp::TextValue(*message));
    }
  }
  return verdict;
}

std::wstring CInstaller::PackagePath() const {
  // Takes the first word by Windows command-line rules, so quotes around the path are removed; an
  // empty command gives an empty path.
  const std::vector<std::wstring> arguments = platform::SplitWindowsCommandLine(package_command_);
  return arguments.empty() ? std::wstring() : arguments.front();
}
