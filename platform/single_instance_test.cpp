#include "platform/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace platform {
namespace {

constexpr const char* kChildModeVariable = "TARVEX_TEST_SINGLE_INSTANCE_CHILD";

// When this test program is started with kChildModeVariable set, it plays the other
// process before any test runs:
//   "hold:NAME"  takes NAME and writes '1' (held) or '0' to its standard output,
//   "wait"       writes 'w',
// and then waits until its standard input ends.
[[maybe_unused]] const bool child_mode_checked = [] {
  const char* mode = std::getenv(kChildModeVariable);
  if (mode == nullptr) return false;
  const std::string command(mode);
  SingleInstanceGuard guard;
  char answer = 'w';
  if (command.starts_with("hold:")) answer = guard.Acquire(command.substr(5)) ? '1' : '0';
  if (::write(STDOUT_FILENO, &answer, 1) != 1) ::_exit(2);
  char ignored;
  while (::read(STDIN_FILENO, &ignored, 1) > 0) {
  }
  ::_exit(0);
}();

// A copy of this test program in child mode, with pipes to its standard input and
// output. Destruction ends its input and reaps it.
class ChildProgram {
 public:
  explicit ChildProgram(const std::string& mode) {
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
    environment_text.push_back(std::string(kChildModeVariable) + "=" + mode);
    std::vector<char*> environment;
    for (auto& entry : environment_text) environment.push_back(entry.data());
    environment.push_back(nullptr);

    std::string program = "/proc/self/exe";
    char* arguments[] = {program.data(), nullptr};
    const int error =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, arguments, environment.data());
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

// A name no other test process (ctest runs them in parallel) uses.
std::string UniqueName(const char* purpose) {
  return "tarvex-test-" + std::to_string(::getpid()) + "-" + purpose;
}

TEST(SingleInstanceGuard, OneHolderPerNameWithinAProcess) {
  const std::string name = UniqueName("same-process");
  SingleInstanceGuard first;
  SingleInstanceGuard second;

  ASSERT_TRUE(first.Acquire(name));
  EXPECT_TRUE(first.held());
  EXPECT_FALSE(second.Acquire(name));
  EXPECT_FALSE(second.held());
  EXPECT_TRUE(second.Acquire(name + "-other")) << "other names stay free";

  first.Release();
  EXPECT_FALSE(first.held());
  ASSERT_TRUE(second.Acquire(name)) << "released names can be taken, and the old one is let go";
  EXPECT_TRUE(first.Acquire(name + "-other"));

  SingleInstanceGuard moved = std::move(second);
  EXPECT_TRUE(moved.held());
  EXPECT_FALSE(second.held());  // a moved-from guard holds nothing
  EXPECT_FALSE(first.Acquire(name));
  {
    SingleInstanceGuard scoped = std::move(moved);
  }
  EXPECT_TRUE(first.Acquire(name)) << "destruction releases";
}

TEST(SingleInstanceGuard, RefusesNamesThatCannotBeBound) {
  SingleInstanceGuard guard;
  EXPECT_FALSE(guard.Acquire(""));
  EXPECT_FALSE(guard.Acquire(std::string(108, 'n')));
  EXPECT_TRUE(guard.Acquire(UniqueName("long") + std::string(107 - UniqueName("long").size(), 'n')));
}

TEST(SingleInstanceGuard, AnotherProcessHoldsTheNameUntilItDies) {
  const std::string name = UniqueName("child");
  ChildProgram child("hold:" + name);
  ASSERT_EQ(child.Answer(), '1');

  SingleInstanceGuard guard;
  EXPECT_FALSE(guard.Acquire(name));

  child.Kill();  // no clean-up of its own: the kernel frees the name
  EXPECT_TRUE(guard.Acquire(name));
}

TEST(SingleInstanceGuard, AHeldNameKeepsAnotherProcessOut) {
  const std::string name = UniqueName("parent");
  SingleInstanceGuard guard;
  ASSERT_TRUE(guard.Acquire(name));

  ChildProgram child("hold:" + name);
  EXPECT_EQ(child.Answer(), '0');
}

TEST(SingleInstanceGuard, ProgramsStartedByTheHolderDoNotKeepTheName) {
  const std::string name = UniqueName("inherited");
  SingleInstanceGuard guard;
  ASSERT_TRUE(guard.Acquire(name));
  ChildProgram child("wait");
  ASSERT_EQ(child.Answer(), 'w');

  guard.Release();

  SingleInstanceGuard next;
  EXPECT_TRUE(next.Acquire(name)) << "the running child must not hold the socket";
}

}  // namespace
}  // namespace platform
