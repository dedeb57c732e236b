#include "platform/process_list.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "platform/child_process.h"
#include "platform/process_test_helpers.h"

namespace platform {
namespace {

using testing::TempDir;

std::string Uppercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

const ProcessEntry* FindEntry(const std::vector<ProcessEntry>& processes, pid_t pid) {
  for (const ProcessEntry& process : processes) {
    if (process.pid == pid) return &process;
  }
  return nullptr;
}

TEST(ProcessListTest, ListIsSortedAndHoldsThisProcess) {
  const std::vector<ProcessEntry> processes = ListProcesses();
  EXPECT_TRUE(std::is_sorted(processes.begin(), processes.end(),
                             [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; }));
  const ProcessEntry* self = FindEntry(processes, ::getpid());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->exe_name, std::filesystem::read_symlink("/proc/self/exe").filename().string());
  EXPECT_EQ(FindProcessByName(""), 0);
}

TEST(ProcessListTest, ChildIsFoundByEitherNameExactlyUntilItIsGone) {
  // Names longer than the kernel's 15-character command name, so that a lookup
  // through /proc/PID/comm would not find them.
  TempDir temp;
  const std::string suffix = std::to_string(::getpid());
  const std::string exe_name = "tarvex-sleeper-program-" + suffix;
  const std::string link_name = "tarvex-linked-name-" + suffix;
  const std::filesystem::path program = temp.path() / exe_name;
  const std::filesystem::path link = temp.path() / link_name;
  std::filesystem::copy_file("/bin/sleep", program);
  std::filesystem::permissions(program, std::filesystem::perms(0755));
  std::filesystem::create_symlink(program, link);
  ASSERT_EQ(FindProcessByName(exe_name), 0) << "name not unique";

  // Started through the link: argv[0] names the link, /proc/PID/exe the copy.
  ChildStart start = ChildProcess::Start("\"" + link.string() + "\" 30");
  ASSERT_TRUE(start.process);
  ChildProcess& child = *start.process;

  // The spawn returns while the kernel is still completing the exec, when the
  // new argv may not be visible yet.
  ASSERT_TRUE(
      testing::Eventually([&] { return FindProcessByName(exe_name) != 0 && FindProcessByName(link_name) != 0; }));
  const std::vector<ProcessEntry> processes = ListProcesses();
  const ProcessEntry* entry = FindEntry(processes, child.pid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->argv0_name, link_name);
  EXPECT_EQ(entry->exe_name, exe_name);

  const struct {
    std::string name;
    pid_t expected;
  } lookups[] = {
      {exe_name, child.pid()},
      {link_name, child.pid()},
      {Uppercase(exe_name), 0},
      {Uppercase(link_name), 0},
      {exe_name.substr(0, exe_name.size() - 1), 0},
      {program.string(), 0},  // a file name, not a path
  };
  for (const auto& lookup : lookups) {
    EXPECT_EQ(FindProcessByName(lookup.name), lookup.expected) << lookup.name;
  }

  // A program whose file was removed while it runs is still known by its name.
  std::filesystem::remove(link);
  std::filesystem::remove(program);
  EXPECT_EQ(FindProcessByName(exe_name), child.pid());

  ASSERT_TRUE(child.Terminate());
  child.Wait();
  EXPECT_EQ(FindProcessByName(exe_name), 0);
  EXPECT_EQ(FindProcessByName(link_name), 0);
}

}  // namespace
}  // namespace platform
