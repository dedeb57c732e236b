// The package and the old uninstaller are started with a standard input that nobody
// writes to. A program that reads it must see its end, not wait for ever.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/install/installer.h"
#include "src/install/tests/install_test_support.h"
#include "src/install/uninstaller.h"

namespace {

using namespace install_test;
namespace fs = std::filesystem;

TEST(StandardInputTest, AProgramThatReadsItsInputSeesItsEnd) {
  TempDir temp;
  const fs::path pid_file = temp.path() / "pid";
  const fs::path program = temp.path() / "reader.exe";
  // Reads its whole input, says how many bytes that was, then gives its verdict.
  WriteScript(program, "echo $$ > '" + pid_file.string() + "'\nn=$(cat | wc -c)\necho \"Progress=$n\"\n" +
                           "echo State=Success\n");

  struct Case {
    const char* name;
    // Starts the stage and returns a way to ask whether its run is still going.
    std::function<std::function<bool()>(StageCallback)> start;
    std::vector<Report> reports;
  };
  std::shared_ptr<void> stage;  // keeps the stage of the current case alive
  const std::vector<Case> cases = {
      {"package",
       [&](StageCallback callback) {
         auto runner = std::make_shared<CInstaller>(callback, Quoted(program), L"", true, true, true, kFastPoll);
         runner->Start();
         stage = runner;
         return [runner] { return runner->IsRunning(); };
       },
       {{2001, 0.0, L""}, {2002, 0.0, L""}, {2002, 0.0, L""}, {2003, 0.0, L""}}},
      {"old uninstaller",
       [&](StageCallback callback) {
         auto uninstaller = std::make_shared<UnInstaller>(callback, Wide(program), L"/opt/old", kFastPoll);
         uninstaller->Start();
         stage = uninstaller;
         return [uninstaller] { return uninstaller->IsRunning(); };
       },
       {{5002, 0.0, L""}, {5002, 0.0, L""}, {5003, 0.0, L""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pid_file);
    Recorder recorder;
    const std::function<bool()> running = c.start(recorder.callback());
    const bool ended = Eventually([&] { return !running(); }, std::chrono::seconds(20));
    if (!ended) {
      // Still blocked in its read: end it, so the stage (and the test) can finish.
      const std::string pid = ReadFile(pid_file).value_or("");
      if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
    }
    EXPECT_TRUE(ended) << "the program still waits for its input";
    stage.reset();
    EXPECT_EQ(recorder.reports(), c.reports);
  }
}

}  // namespace
