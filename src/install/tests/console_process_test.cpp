/*
 * Tests ConsoleProcess and GrantOwnerExecute against real programs: the limit on command-line
 * length, programs that fail to start, standard error being drained while only standard output is
 * read, and the permission bit a package file gets before it runs.
 */
#include "src/install/console_process.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "src/core/utils.h"
#include "src/install/tests/install_test_support.h"

namespace {

using namespace install_test;
namespace fs = std::filesystem;
using Status = platform::PipeRead::Status;

// Collects standard output until a read returns anything but data, such as the end of the pipe.
// Each read waits up to 30 seconds.
std::string ReadAllOutput(ConsoleProcess& process) {
  std::string all;
  std::array<char, 1024> buffer;
  for (;;) {
    const platform::PipeRead read = process.ReadOutput(buffer, std::chrono::seconds(30));
    if (read.status != Status::kData) return all;
    all.append(buffer.data(), read.size);
  }
}

TEST(ConsoleProcessTest, CommandLineMustLeaveRoomForItsTerminator) {
  // "/bin/echo " and a padding argument; a character beyond U+FFFF takes two units
  // of the 1024-character buffer.
  const std::wstring program = L"/bin/echo ";
  struct Case {
    std::wstring command_line;
    bool starts;
  };
  // Traced: 10 + 1013 'a' is 1023 units and starts, while 1024 throws. 10 + 1011 'a' + the emoji
  // is 1022 characters but 1023 units and starts; one more 'a' makes 1024 units and throws.
  const std::vector<Case> cases = {
      {program + std::wstring(1023 - program.size(), L'a'), true},
      {program + std::wstring(1024 - program.size(), L'a'), false},
      {program + std::wstring(1021 - program.size(), L'a') + L"\U0001F600", true},
      {program + std::wstring(1022 - program.size(), L'a') + L"\U0001F600", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command_line.size());
    if (c.starts) {
      ConsoleProcess process(c.command_line);
      // echo prints its arguments without the 10-byte "/bin/echo " and adds a line feed, so the
      // first case yields 1013 + 1 = 1014 bytes.
      EXPECT_EQ(ReadAllOutput(process).size(), platform::WideToUtf8(c.command_line).size() - 10 + 1);
      EXPECT_EQ(process.Wait(), 0);
    } else {
      EXPECT_THROW(ConsoleProcess process(c.command_line), Utils::Exception);
    }
  }
}

TEST(ConsoleProcessTest, MissingProgramThrows) {
  TempDir temp;
  EXPECT_THROW(ConsoleProcess process(Quoted(temp.path() / "missing.exe")), Utils::Exception);
  EXPECT_THROW(ConsoleProcess process(L""), Utils::Exception);
}

TEST(ConsoleProcessTest, StandardErrorIsDrainedWhileOutputIsRead) {
  TempDir temp;
  const fs::path script = temp.path() / "noisy.exe";
  // Far more than a pipe holds goes to standard error before the first output line.
  WriteScript(script, "head -c 4000000 /dev/zero >&2\necho done\n", fs::perms(0755));
  ConsoleProcess process(Quoted(script));
  const std::string output = ReadAllOutput(process);
  // Ends a child stuck on its full error pipe, so that Wait below returns and the failure is
  // reported instead of hanging.
  if (output != "done\n") process.Terminate();  // blocked on its standard error
  EXPECT_EQ(output, "done\n");
  process.Wait();
}

TEST(GrantOwnerExecuteTest, AddsOnlyTheOwnersExecuteBit) {
  TempDir temp;
  const fs::path file = temp.path() / "package.exe";
  WriteFile(file, "x", fs::perms(0640));
  // 0640 becomes 0740, so only the owner's execute bit is added. A second call succeeds, and a
  // missing file, a folder or an empty path fail.
  EXPECT_TRUE(GrantOwnerExecute(Wide(file)));
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0740));
  EXPECT_TRUE(GrantOwnerExecute(Wide(file))) << "already executable";
  EXPECT_FALSE(GrantOwnerExecute(Wide(temp.path() / "missing.exe")));
  EXPECT_FALSE(GrantOwnerExecute(Wide(temp.path())));
  EXPECT_FALSE(GrantOwnerExecute(L""));
}

}  // namespace
