#include "src/install/installer.h"

#include <exception>
#include <utility>

#include "platform/command_line.h"
#include "src/core/debug_log.h"
#include "src/core/installer_settings.h"
#include "src/install/console_process.h"
#include "src/install/console_protocol.h"

namespace {

const wchar_t* BoolText(bool value) { return value ? L"true" : L"false"; }

}  // namespace

CInstaller::CInstaller(StageCallback callback, std::wstring package_command, std::wstring install_dir,
                       bool desktop_shortcut, bool quick_launch_shortcut, bool admin_account,
                       std::chrono::milliseconds poll_interval)
    : callback_(std::move(callback)),
      package_command_(std::move(package_command)),
      install_dir_(std::move(install_dir)),
      quick_launch_shortcut_(quick_launch_shortcut),
      desktop_shortcut_(desktop_shortcut),
      admin_account_(admin_account),
      poll_interval_(poll_interval) {}

CInstaller::~CInstaller() {
  if (worker_) worker_->Join();
}

void CInstaller::Start() {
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
  if (const std::wstring& extra = InstallerSettings::Instance().InstCmd; !extra.empty()) {
    command_line_ += L" " + extra;
  }
  if (!install_dir_.empty()) {
    command_line_ += L" -instdir=\"" + install_dir_ + L"\"";
    // The package takes everything after /D= as the folder, blanks included, which
    // is why it must stay the last switch.
    command_line_ += L" /D=" + install_dir_;
  }

  if (worker_) {
    worker_->Join();
    worker_.reset();
  }
  running_.store(true);
  worker_ = std::make_unique<Utils::Thread>(this, L"ABDEF", [](void* self) { static_cast<CInstaller*>(self)->Run(); });
  if (!worker_->Start()) {
    worker_.reset();
    Report(IST_CODE_FAIL, 2.0, L"");
    running_.store(false);
  }
}

void CInstaller::Run() {
  Report(IST_CODE_START, 0.0, L"");
  Report(IST_CODE_PROGRESS, 0.0, L"");

  std::unique_ptr<ConsoleProcess> process;
  try {
    GrantOwnerExecute(PackagePath());
    process = std::make_unique<ConsoleProcess>(command_line_);
  } catch (const std::exception&) {
    Report(IST_CODE_FAIL, 2.0, L"");
    running_.store(false);
    return;
  }

  const bool verdict = console_protocol::ReadConsoleOutput(
      *process, console_protocol::AfterVerdict::kDiscard, poll_interval_, [this](std::string_view bytes) {
        return Parse(console_protocol::DecodeOutput(bytes, code_page_.load()));
      });
  process->Wait();
  process.reset();

  if (!verdict) Report(IST_CODE_SUCCESS, 1.0, L"");
  running_.store(false);
}

std::int32_t CInstaller::Parse(std::wstring_view text) {
  namespace cp = console_protocol;
  std::int32_t verdict = 0;
  for (const std::wstring_view line : cp::SplitLines(text)) {
    if (auto value = cp::ValueOf(line, L"Progress=")) {
      Report(IST_CODE_PROGRESS, cp::DoubleValue(*value), L"");
    } else if (auto inst_path = cp::ValueOf(line, L"InstPath=")) {
      Report(IST_CODE_INST_PATH, 0.0, cp::TextValue(*inst_path));
    } else if (auto state = cp::ValueOf(line, L"State=")) {
      const std::wstring text_value = cp::TextValue(*state);
      const std::wstring_view word = cp::Trim(text_value);
      if (word == L"Success") {
        Report(IST_CODE_SUCCESS, 0.0, L"");
        verdict = 1;
      } else if (word == L"Fail") {
        Report(IST_CODE_FAIL, 0.0, L"安装包安装失败");
        verdict = 1000;
      }
    } else if (cp::ValueOf(line, L"InstallVersion=")) {
      // The package's version numbers are not used.
    } else if (auto exe_path = cp::ValueOf(line, L"ExePath=")) {
      const std::wstring path = cp::TextValue(*exe_path);
      DEBUG_LOG(L"ExePath: %ls", path.c_str());
      Report(IST_CODE_EXE_PATH, 0.0, path);
    } else if (auto start_exe = cp::ValueOf(line, L"StartExe=")) {
      Report(IST_CODE_EXE_PATH, 0.0, cp::TextValue(*start_exe));
    } else if (auto uninst_exe_path = cp::ValueOf(line, L"UninstExePath=")) {
      Report(IST_CODE_UNINST_EXE_PATH, 0.0, cp::TextValue(*uninst_exe_path));
    } else if (auto uninst_exe = cp::ValueOf(line, L"UninstExe=")) {
      Report(IST_CODE_UNINST_EXE_PATH, 0.0, cp::TextValue(*uninst_exe));
    } else if (auto uninst_ep = cp::ValueOf(line, L"UninstEp=")) {
      Report(IST_CODE_UNINST_EP, 0.0, cp::TextValue(*uninst_ep));
    } else if (auto error = cp::ValueOf(line, L"Error=")) {
      Report(IST_CODE_FAIL, 1000.0, cp::TextValue(*error));
      verdict = 1000;
    } else if (auto top_show = cp::ValueOf(line, L"TopShowDetention=")) {
      Report(IST_CODE_TOP_SHOW_DETENTION, static_cast<double>(static_cast<std::uint32_t>(cp::IntValue(*top_show))), L"");
    } else if (auto finish_close = cp::ValueOf(line, L"FinsihCloseDetention=")) {
      // The key is spelled so by the packages; the correct spelling is not a key.
      Report(IST_CODE_FINISH_CLOSE_DETENTION,
             static_cast<double>(static_cast<std::uint32_t>(cp::IntValue(*finish_close))), L"");
    } else if (auto start_url = cp::ValueOf(line, L"StartUrl=")) {
      Report(IST_CODE_START_URL, 0.0, cp::TextValue(*start_url));
    } else if (auto startup = cp::ValueOf(line, L"StartupStyle=")) {
      const std::wstring text_value = cp::TextValue(*startup);
      const std::wstring_view word = cp::Trim(text_value);
      const double style = word == L"AutoStartup" ? 1.0 : word == L"UserStartup" ? 2.0 : 0.0;
      Report(IST_CODE_STARTUP_STYLE, style, L"");
    } else if (auto encode = cp::ValueOf(line, L"Encode=")) {
      const std::wstring text_value = cp::TextValue(*encode);
      code_page_.store(cp::PackageCodePage(cp::Trim(text_value)));
    } else if (auto message = cp::ValueOf(line, L"Message=")) {
      Report(IST_CODE_MESSAGE, 0.0, cp::TextValue(*message));
    }
  }
  return verdict;
}

std::wstring CInstaller::PackagePath() const {
  const std::vector<std::wstring> arguments = platform::SplitWindowsCommandLine(package_command_);
  return arguments.empty() ? std::wstring() : arguments.front();
}

void CInstaller::Report(std::int32_t code, double value, const std::wstring& text) const {
  if (callback_) callback_(code, value, text.c_str());
}
