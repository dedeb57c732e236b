// The package runner, the uninstaller and the console process when the system has no
// thread to spare (Utils::RefuseThreadCreation): the stage fails with its documented
// report and no program is started.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/thread_info.h"
#include "src/core/thread.h"
#include "src/core/utils.h"
#include "src/install/console_process.h"
#include "src/install/installer.h"
#include "src/install/tests/install_test_support.h"
#include "src/install/uninstaller.h"

namespace install_test {
namespace {

namespace fs = std::filesystem;

// The threads that reports arrived on.
class ReportThreads {
 public:
  explicit ReportThreads(Recorder& recorder) {
    recorder.on_report = [this](std::int32_t, double) {
      std::lock_guard lock(mutex_);
      threads_.push_back(platform::CurrentThreadId());
    };
  }
  std::vector<std::uint32_t> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint32_t> threads_;
};

// A program that leaves `marker` behind when it runs, and then succeeds as a package
// or an uninstaller says so.
fs::path MarkingProgram(const TempDir& temp, const fs::path& marker) {
  const fs::path program = temp.path() / "program dir" / "program.exe";
  WriteScript(program, "touch '" + marker.string() + "'\necho State=Success\n", fs::perms(0755));
  return program;
}

TEST(NoThread, ThePackageRunnerFailsOnTheCallingThreadAndStartsLaterRuns) {
  TempDir temp;
  const fs::path marker = temp.path() / "ran";
  const fs::path package = MarkingProgram(temp, marker);
  Recorder recorder;
  ReportThreads threads(recorder);
  CInstaller runner(recorder.callback(), Quoted(package), Wide(temp.path() / "Quillmark"), true, true, true, kFastPoll);
  {
    Utils::RefuseThreadCreation refuse(L"ABDEF");
    runner.Start();
    EXPECT_EQ(refuse.refused(), 1u);
  }
  EXPECT_EQ(recorder.reports(), (std::vector<Report>{{CodeNumber(StageCode::IST_CODE_FAIL), 2.0, L""}}))
      << "reported before Start returned";
  EXPECT_EQ(threads.threads(), std::vector<std::uint32_t>{platform::CurrentThreadId()});
  EXPECT_FALSE(runner.IsRunning());
  EXPECT_FALSE(fs::exists(marker)) << "the package did not run";

  recorder.clear();
  runner.Start();
  ASSERT_TRUE(Finishes(runner));
  EXPECT_EQ(recorder.codes().back(), CodeNumber(StageCode::IST_CODE_SUCCESS));
  EXPECT_TRUE(fs::exists(marker));
}

// The runner's worker exists, but the package's standard-error reader does not: the
// package is never started, so no output goes unread.
TEST(NoThread, WithoutAStandardErrorReaderThePackageIsNotStarted) {
  TempDir temp;
  const fs::path marker = temp.path() / "ran";
  const fs::path package = MarkingProgram(temp, marker);
  {
    Utils::RefuseThreadCreation refuse(L"ConsoleStdErr");
    EXPECT_THROW(ConsoleProcess process(Quoted(package)), Utils::Exception);
    EXPECT_EQ(refuse.refused(), 1u);

    Recorder recorder;
    CInstaller runner(recorder.callback(), Quoted(package), Wide(temp.path() / "Quillmark"), true, true, true,
                      kFastPoll);
    runner.Start();
    ASSERT_TRUE(Finishes(runner));
    const std::vector<Report> expected = {{CodeNumber(StageCode::IST_CODE_START), 0.0, L""},
                                          {CodeNumber(StageCode::IST_CODE_PROGRESS), 0.0, L""},
                                          {CodeNumber(StageCode::IST_CODE_FAIL), 2.0, L""}};
    EXPECT_EQ(recorder.reports(), expected);
  }
  EXPECT_FALSE(fs::exists(marker)) << "no program ran";
}

TEST(NoThread, TheUninstallerFailsOnTheCallingThread) {
  TempDir temp;
  const fs::path marker = temp.path() / "ran";
  const fs::path copy = MarkingProgram(temp, marker);
  Recorder recorder;
  ReportThreads threads(recorder);
  UnInstaller uninstaller(recorder.callback(), Wide(copy), Wide(temp.path() / "old"), kFastPoll);
  Utils::RefuseThreadCreation refuse(L"UnInstaller");
  uninstaller.Start();
  EXPECT_EQ(refuse.refused(), 1u);
  EXPECT_EQ(recorder.reports(), (std::vector<Report>{{CodeNumber(StageCode::UNIST_CODE_FAIL), 2.0, L""}}));
  EXPECT_EQ(threads.threads(), std::vector<std::uint32_t>{platform::CurrentThreadId()});
  EXPECT_FALSE(uninstaller.IsRunning());
  EXPECT_FALSE(fs::exists(marker)) << "the uninstaller did not run";
}

}  // namespace
}  // namespace install_test
