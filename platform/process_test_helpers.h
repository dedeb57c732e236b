// Helpers shared by the tests of the process services: small file utilities, and
// programs run as this or another user.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "testing/temp_dir.h"

namespace platform::testing {

// A fresh folder under $TMPDIR (or /tmp), removed with its contents at the end.
using tarvex_test::TempDir;

// Unlike tarvex_test::WriteFile, makes the folders on the way and sets the permissions.
inline void WriteFile(const std::filesystem::path& path, std::string_view content,
                      std::filesystem::perms permissions = std::filesystem::perms(0644)) {
  std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  std::filesystem::permissions(path, permissions);
}

inline std::optional<std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return std::nullopt;
  std::ostringstream content;
  content << stream.rdbuf();
  return content.str();
}

// Polls `condition` every 10 ms for up to `limit`; true as soon as it holds. The
// limit only keeps a broken build from hanging the test; nothing is timed.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The state letter of /proc/PID/stat ('R', 'S', 'Z', ...), or nothing when the
// process is gone.
inline std::optional<char> ProcessState(pid_t pid) {
  const std::optional<std::string> stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  const std::size_t name_end = stat->rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat->size()) return std::nullopt;
  return (*stat)[name_end + 2];
}

// Tests that act as another local user need root: they run real processes as
// "nobody" (setpriv) against this process's files. Not root: they skip, saying so.
#define TARVEX_SKIP_UNLESS_ROOT()                                                             \
  do {                                                                                        \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: it runs processes as the user nobody"; \
  } while (false)

inline constexpr const char* kOtherUser = "nobody";

// The argument list that runs `arguments` as the user nobody (group nogroup, no
// supplementary groups) with this process's environment.
inline std::vector<std::string> AsOtherUser(std::vector<std::string> arguments) {
  std::vector<std::string> command = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

// Starts `arguments` (found through PATH) and returns its pid, or -1.
inline pid_t SpawnProgram(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Runs `arguments` to its end and returns its exit status (-1 when it did not exit).
inline int RunProgram(const std::vector<std::string>& arguments) {
  const pid_t pid = SpawnProgram(arguments);
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the shell script `script` as the user nobody with "$1"... set to `parameters`.
inline int RunShellAsOtherUser(const std::string& script, const std::vector<std::string>& parameters = {}) {
  std::vector<std::string> arguments = {"/bin/sh", "-c", script, "sh"};
  arguments.insert(arguments.end(), parameters.begin(), parameters.end());
  return RunProgram(AsOtherUser(arguments));
}

// A copy of this test program started with the environment variable `variable` set
// to `mode` (a test file's child mode), with pipes to its standard input and output.
// Destruction ends its input and reaps it.
class ChildProgram {
 public:
  // `as_other_user` starts it as the user nobody (the caller must be root).
  ChildProgram(const char* variable, const std::string& mode, bool as_other_user = false) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe2 failed");
    }
    UniqueFd child_input(to_child[0]);
    UniqueFd child_output(from_child[1]);
    to_child_.reset(to_child[1]);
    from_child_.reset(from_child[0]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_input.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child_output.get(), STDOUT_FILENO);

    std::vector<std::string> environment_text;
    for (char** entry = environ; *entry != nullptr; ++entry) environment_text.emplace_back(*entry);
    environment_text.push_back(std::string(variable) + "=" + mode);
    std::vector<char*> environment;
    for (auto& entry : environment_text) environment.push_back(entry.data());
    environment.push_back(nullptr);

    std::vector<std::string> argument_text = {"/proc/self/exe"};
    // setpriv is given the program by its real path: /proc/self/exe would be setpriv.
    if (as_other_user) argument_text = AsOtherUser({std::filesystem::read_symlink("/proc/self/exe")});
    std::vector<char*> arguments;
    for (auto& argument : argument_text) arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    const int error = ::posix_spawnp(&pid_, arguments[0], &actions, nullptr, arguments.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("posix_spawn failed");
  }

  ~ChildProgram() {
    to_child_.reset();
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // The child's one-byte answer, or '\0' when it ended without one.
  char Answer() {
    char answer = '\0';
    return ::read(from_child_.get(), &answer, 1) == 1 ? answer : '\0';
  }

  // Ends the child's standard input.
  void CloseInput() { to_child_.reset(); }

  // Everything the child writes to its standard output from now until it closes it.
  std::string ReadRest() {
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = ::read(from_child_.get(), buffer, sizeof buffer)) != 0;) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

  // Kills the child and waits for it to be gone.
  void Kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  UniqueFd to_child_;
  UniqueFd from_child_;
};

}  // namespace platform::testing
