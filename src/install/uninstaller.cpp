/*
 * Runs the previous version's uninstaller from its copy and turns its console output into stage
 * reports. Start builds the command line once and asks ConsoleStage for a worker thread named
 * "UnInstaller". On that worker, Run checks that the copy exists, reports the first progress and
 * hands the program to RunProgram, which passes the decoded output to Parse. Parse maps the
 * reduced key set to reports and returns a verdict for that chunk. An Encode line switches the
 * code page used for later output. If no worker can be made, the failure is reported on the thread
 * that called Start.
 */
#include "src/install/uninstaller.h"

#include <sys/stat.h>

#include <utility>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "src/core/utils.h"
#include "src/install/console_protocol.h"

namespace {

// Spells the switch values the program expects on its command line.
const wchar_t* BoolText(bool value) { return value ? L"true" : L"false"; }

// stat also succeeds for a directory, so a folder passes this check and only fails later, when it
// cannot be started (5004, 2.0). An empty native path counts as missing.
bool PathExists(const std::wstring& path) {
  const std::filesystem::path native = platform::NativePath(path);
  struct stat status {};
  return !native.empty() && ::stat(native.c_str(), &status) == 0;
}

}  // namespace

UnInstaller::UnInstaller(StageCallback callback, std::wstring uninstaller_copy, std::wstring old_dir,
                         std::chrono::milliseconds poll_interval)
    : ConsoleStage(std::move(callback), poll_interval),
      uninstaller_copy_(std::move(uninstaller_copy)),
      old_dir_(std::move(old_dir)) {}

UnInstaller::~UnInstaller() { JoinWorker(); }

void UnInstaller::Start() {
  // A second Start returns here, so it neither rebuilds the command line nor starts another
  // worker. The flag is plain, not atomic, which is why Start belongs on one thread.
  if (started_) return;
  started_ = true;
  std::wstring user_name;
  const bool admin_account = Utils::GetConsoleUserName(user_name) && Utils::IsAdminAccount(user_name);
  const bool admin_token = Utils::IsAdminGroupMember();
  // The copy's path is quoted: the temporary folder may hold blanks.
  command_line_ = L"\"" + uninstaller_copy_ + L"\" /S -adminact=" + BoolText(admin_account) + L" -authorizationact=" +
                  BoolText(admin_token) + L" -console=show _?=" + old_dir_;

  // The failure is reported here, before Start returns, on the calling thread. No program is
  // started, because Run never executes.
  if (!StartWorker(L"UnInstaller")) Report(StageCode::UNIST_CODE_FAIL, 2.0, L"");
}

void UnInstaller::Run() {
  // A missing copy returns before the 0.0 progress report, so (5004, 1.0, text) is the run's only
  // report.
  if (!PathExists(uninstaller_copy_)) {
    Report(StageCode::UNIST_CODE_FAIL, 1.0, L"可执行卸载文件不存在");
    return;
  }
  Report(StageCode::UNIST_CODE_PROGRESS, 0.0, L"");
  // kKeepParsing keeps output after a verdict flowing into Parse. That is how a Success followed
  // by a later Error line produces both 5003 and 5005.
  RunProgram(uninstaller_copy_, console_protocol::AfterVerdict::kKeepParsing, StageCode::UNIST_CODE_FAIL,
             StageCode::UNIST_CODE_SUCCESS);
}

std::int32_t UnInstaller::Parse(std::wstring_view text) {
  namespace cp = console_protocol;
  // The verdict is per chunk, and the last verdict line wins. For example, "State=Success" then
  // "Error=late" returns 1000, after both reports are made.
  std::int32_t verdict = 0;
  for (const std::wstring_view line : cp::SplitLines(text)) {
    // Keys are tried in this order and each line matches at most one key. Lines with package keys
    // such as InstPath= or Message= match none and are dropped.
    if (auto progress = cp::ValueOf(line, L"Progress=")) {
      Report(StageCode::UNIST_CODE_PROGRESS, cp::DoubleValue(*progress), L"");
    } else if (auto error = cp::ValueOf(line, L"Error=")) {
      Report(StageCode::UNIST_CODE_ERROR, 0.0, cp::TextValue(*error));
      verdict = 1000;
    } else if (auto state = cp::ValueOf(line, L"State=")) {
      const std::wstring text_value = cp::TextValue(*state);
      // Trimming lets "State= Success\r" match. The comparison is case-sensitive, so "FAIL" is
      // ignored.
      const std::wstring_view word = cp::Trim(text_value);
      if (word == L"Success") {
        Report(StageCode::UNIST_CODE_SUCCESS, 0.0, L"");
        verdict = 1;
      } else if (word == L"Fail") {
        Report(StageCode::UNIST_CODE_ERROR, 0.0, L"安装包卸载失败");
        verdict = 1000;
      }
    } else if (auto encode = cp::ValueOf(line, L"Encode=")) {
      const std::wstring text_value = cp::TextValue(*encode);
      // Any value other than UTF8 maps to 0. So "Encode=UTF8" followed by "Encode=936" leaves code
      // page 0.
      set_code_page(cp::UninstallerCodePage(cp::Trim(text_value)));
    }
  }
  return verdict;
}
