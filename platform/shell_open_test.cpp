/*
 * Runs ShellOpen on scripts in a temporary folder and reads back what they record, polling because
 * the started program outlives the call. A recorder script writes its folder, its arguments, its
 * stream targets, its session and its parent, which checks argument splitting, working folder and
 * detachment. Installed as xdg-open on PATH, it checks the hand-off. Failing targets check that
 * errors arrive before ShellOpen returns.
 */
#include "platform/shell_open.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/process_test_helpers.h"

namespace platform {
namespace {

using testing::Eventually;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
namespace fs = std::filesystem;

// Each test gets a temporary folder and may replace PATH; PATH is restored after.
class ShellOpenTest : public ::testing::Test {
 protected:
  ShellOpenTest() {
    // ShellOpen reads PATH and tests replace it with setenv, so the value is saved here and
    // restored afterwards to leave later tests unaffected.
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
  }
  ~ShellOpenTest() override {
    if (saved_path_) {
      ::setenv("PATH", saved_path_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

  // A script that records its folder, its arguments and how it was started into
  // `record`, written whole by a rename so that a poll never sees half of it.
  void WriteRecorder(const fs::path& script, const fs::path& record) {
    // Field 4 of /proc/<pid>/stat is the parent pid and field 6 the session id; $(...) drops
    // readlink's final newline and echo restores it, giving three /dev/null lines.
    WriteFile(script,
              "#!/bin/sh\n"
              "out='" +
                  record.string() +
                  "'\n"
                  "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                  "{\n"
                  "  pwd\n"
                  "  for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
                  "  echo \"$streams\"\n"
                  "  echo \"session $(cut -d' ' -f6 /proc/$$/stat)\"\n"
                  "  echo \"parent $(cut -d' ' -f4 /proc/$$/stat)\"\n"
                  "} > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n",
              fs::perms(0755));
  }

  std::optional<std::string> AwaitFile(const fs::path& path) {
    std::optional<std::string> content;
    // Each poll stores its read in content, so content holds the file once the predicate succeeds.
    Eventually([&] { return (content = ReadFile(path)).has_value(); });
    return content;
  }

  TempDir temp_;

 private:
  std::optional<std::string> saved_path_;
};

TEST_F(ShellOpenTest, ExecutableIsStartedDetachedWithWindowsArgumentsInItsFolder) {
  const fs::path app_folder = temp_.path() / "app folder";
  const fs::path other_folder = temp_.path() / "other folder";
  fs::create_directories(other_folder);
  const struct {
    std::string working_folder;
    fs::path expected_folder;
  } cases[] = {
      {"", app_folder},  // empty: the program's own folder
      {other_folder.string(), other_folder},
  };
  int run = 0;
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.working_folder);
    // A fresh record name per case keeps the second case from reading the first one's file.
    const fs::path record = temp_.path() / ("record-" + std::to_string(++run));
    const fs::path script = app_folder / "record-args";
    WriteRecorder(script, record);

    ASSERT_TRUE(ShellOpen(script.string(), R"(one "two words" C:\dir\ "quote\"inside")", test_case.working_folder));
    const std::optional<std::string> content = AwaitFile(record);
    ASSERT_TRUE(content) << "the program never ran";
    const std::size_t session_line = content->find("session ");
    EXPECT_EQ(content->substr(0, session_line), test_case.expected_folder.string() + "\n" +
                                                    "[one]\n[two words]\n[C:\\dir\\]\n[quote\"inside]\n"
                                                    "/dev/null\n/dev/null\n/dev/null\n");
    // Detached: another session, and not our child.
    pid_t session = 0, parent = 0;
    ASSERT_EQ(std::sscanf(content->c_str() + session_line, "session %d\nparent %d", &session, &parent), 2);
    EXPECT_NE(session, ::getsid(0));
    EXPECT_NE(parent, ::getpid());
  }
}

TEST_F(ShellOpenTest, AddressesAndDocumentsGoToXdgOpen) {
  const fs::path bin = temp_.path() / "bin";
  const fs::path record = temp_.path() / "opened";
  // The relative and empty PATH entries set next come before bin and are skipped, so this recorder
  // is the xdg-open found.
  WriteRecorder(bin / "xdg-open", record);
  ::setenv("PATH", ("relative/bin::" + bin.string() + ":/usr/bin:/bin").c_str(), 1);

  const fs::path document = temp_.path() / "read me.txt";
  WriteFile(document, "not a program\n");
  const fs::path folder = temp_.path() / "a folder";
  fs::create_directories(folder);
  // Its scheme "http" has more than one letter, so it goes to xdg-open unchanged despite the colon
  // before the port.
  const std::string address = "http://127.0.0.1:9/page?a=1&b=two%20words";

  const struct {
    std::string target;
    std::string working_folder;
    std::string expected_folder;
  } cases[] = {
      {address, temp_.path().string(), temp_.path().string()},
      {document.string(), folder.string(), folder.string()},
      {folder.string(), "", fs::current_path().string()},  // empty: the caller's folder
  };
  // A folder is not a regular file, so the third case also goes to xdg-open; with an empty working
  // folder there is no chdir, so it runs in the test's current folder.
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.target);
    fs::remove(record);
    // Parameters mean nothing to a document and are not passed on.
    ASSERT_TRUE(ShellOpen(test_case.target, "ignored parameters", test_case.working_folder));
    const std::optional<std::string> content = AwaitFile(record);
    ASSERT_TRUE(content) << "xdg-open never ran";
    // Up to the first /dev/null line the record holds the folder and only the target: argv[0] is
    // not in "$@", and the parameters were dropped.
    EXPECT_EQ(content->substr(0, content->find("/dev/null")),
              test_case.expected_folder + "\n[" + test_case.target + "]\n");
  }
}

TEST_F(ShellOpenTest, FailuresAreReportedBeforeReturning) {
  const fs::path empty_bin = temp_.path() / "empty bin";
  fs::create_directories(empty_bin);
  ::setenv("PATH", empty_bin.c_str(), 1);  // no xdg-open anywhere

  const fs::path text_file = temp_.path() / "notes.txt";
  WriteFile(text_file, "plain text\n");
  const fs::path bad_interpreter = temp_.path() / "bad-interpreter";
  // Exec of this script fails because its interpreter is missing; the child writes errno to the
  // report pipe, so ShellOpen reads data instead of end of file.
  WriteFile(bad_interpreter, "#!/nonexistent/interpreter\n", fs::perms(0755));
  const fs::path good_program = temp_.path() / "good";
  WriteFile(good_program, "#!/bin/sh\nexit 0\n", fs::perms(0755));

  const struct {
    std::string target;
    std::string working_folder;
  } cases[] = {
      {(temp_.path() / "missing.exe").string(), ""},
      {text_file.string(), ""},           // needs xdg-open
      {"https://127.0.0.1/licence", ""},  // needs xdg-open
      {bad_interpreter.string(), ""},     // the exec itself fails
      {good_program.string(), (temp_.path() / "no such folder").string()},
      {"", ""},
  };
  // The cases fail at different stages: the missing path at stat, the text file and the https
  // address at the xdg-open search, the bad interpreter at exec, the missing folder at chdir, and
  // the empty target at the first check.
  for (const auto& test_case : cases) {
    EXPECT_FALSE(ShellOpen(test_case.target, "", test_case.working_folder))
        << test_case.target << " in " << test_case.working_folder;
  }
  // The same program starts when nothing is wrong.
  EXPECT_TRUE(ShellOpen(good_program.string(), "", ""));
}

}  // namespace
}  // namespace platform
