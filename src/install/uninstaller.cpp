#include "src/install/uninstaller.h"

#include <sys/stat.h>

#include <exception>
#include <utility>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "src/core/utils.h"
#include "src/install/console_process.h"
#include "src/install/console_protocol.h"

namespace {

const wchar_t* BoolText(bool value) { return value ? L"true" : L"false"; }

bool PathExists(const std::wstring& path) {
  const std::filesystem::path native = platform::NativePath(path);
  struct stat status {};
  return !native.empty() && ::stat(native.c_str(), &status) == 0;
}

}  // namespace

UnInstaller::UnInstaller(StageCallback callback, std::wstring uninstaller_copy, std::wstring old_dir,
                         std::chrono::milliseconds poll_interval)
    : callback_(std::move(callback)),
      uninstaller_copy_(std::move(uninstaller_copy)),
      old_dir_(std::move(old_dir)),
      poll_interval_(poll_interval) {}

UnInstaller::~UnInstaller() {
  if (worker_) worker_->Join();
}

void UnInstaller::Start() {
  if (worker_) return;
  std::wstring user_name;
  const bool admin_account = Utils::GetConsoleUserName(user_name) && Utils::IsAdminAccount(user_name);
  const bool admin_token = Utils::IsAdminGroupMember();
  // The copy's path is quoted: the temporary folder may hold blanks.
  command_line_ = L"\"" + uninstaller_copy_ + L"\" /S -adminact=" + BoolText(admin_account) + L" -authorizationact=" +
                  BoolText(admin_token) + L" -console=show _?=" + old_dir_;

  running_.store(true);
  worker_ = std::make_unique<Utils::Thread>(this, L"UnInstaller", [](void* self) { static_cast<UnInstaller*>(self)->Run(); });
  if (!worker_->Start()) {
    Report(UNIST_CODE_FAIL, 2.0, L"");
    running_.store(false);
  }
}

void UnInstaller::Run() {
  if (!PathExists(uninstaller_copy_)) {
    Report(UNIST_CODE_FAIL, 1.0, L"可执行卸载文件不存在");
    running_.store(false);
    return;
  }
  Report(UNIST_CODE_PROGRESS, 0.0, L"");

  std::unique_ptr<ConsoleProcess> process;
  try {
    GrantOwnerExecute(uninstaller_copy_);
    process = std::make_unique<ConsoleProcess>(command_line_);
  } catch (const std::exception&) {
    Report(UNIST_CODE_FAIL, 2.0, L"");
    running_.store(false);
    return;
  }

  const bool verdict = console_protocol::ReadConsoleOutput(
      *process, console_protocol::AfterVerdict::kKeepParsing, poll_interval_, [this](std::string_view bytes) {
        return Parse(console_protocol::DecodeOutput(bytes, code_page_.load()));
      });
  process->Wait();
  process.reset();

  if (!verdict) Report(UNIST_CODE_SUCCESS, 1.0, L"");
  running_.store(false);
}

std::int32_t UnInstaller::Parse(std::wstring_view text) {
  namespace cp = console_protocol;
  std::int32_t verdict = 0;
  for (const std::wstring_view line : cp::SplitLines(text)) {
    if (auto progress = cp::ValueOf(line, L"Progress=")) {
      Report(UNIST_CODE_PROGRESS, cp::DoubleValue(*progress), L"");
    } else if (auto error = cp::ValueOf(line, L"Error=")) {
      Report(UNIST_CODE_ERROR, 0.0, cp::TextValue(*error));
      verdict = 1000;
    } else if (auto state = cp::ValueOf(line, L"State=")) {
      const std::wstring text_value = cp::TextValue(*state);
      const std::wstring_view word = cp::Trim(text_value);
      if (word == L"Success") {
        Report(UNIST_CODE_SUCCESS, 0.0, L"");
        verdict = 1;
      } else if (word == L"Fail") {
        Report(UNIST_CODE_ERROR, 0.0, L"安装包卸载失败");
        verdict = 1000;
      }
    } else if (auto encode = cp::ValueOf(line, L"Encode=")) {
      const std::wstring text_value = cp::TextValue(*encode);
      code_page_.store(cp::UninstallerCodePage(cp::Trim(text_value)));
    }
  }
  return verdict;
}

void UnInstaller::Report(std::int32_t code, double value, const std::wstring& text) const {
  if (callback_) callback_(code, value, text.c_str());
}
