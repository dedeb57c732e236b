// Helpers shared by the tests of the process services: a temporary folder that
// removes itself, and small file utilities.
#pragma once

#include <spawn.h>
#include <errno.h>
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
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace platform::testing {

// A fresh folder under $TMPDIR (or /tmp), removed with its contents at the end.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/tarvex-process-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = std::filesystem::canonical(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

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
#define TARVEX_SKIP_UNLESS_ROOT()                                                                 \
  do {                                                                                            \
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

}  // namespace platform::testing
