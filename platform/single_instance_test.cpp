#include "platform/single_instance.h"

#include "platform/abstract_socket_address.h"
#include "platform/process_test_helpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace platform {
namespace {

using testing::ChildProgram;

using Guard = SingleInstanceGuard;

constexpr const char* kChildModeVariable = "TARVEX_TEST_SINGLE_INSTANCE_CHILD";

// Binds `name` in the abstract namespace, as anyone can; the socket stays open.
UniqueFd SquatAbstractName(const std::string& name) {
  sockaddr_un address;
  const socklen_t length = MakeAbstractAddress(name, address);
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (length == 0 || !socket || ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    return {};
  }
  return socket;
}

// When this test program is started with kChildModeVariable set, it plays the other
// process before any test runs:
//   "hold:NAME"   takes NAME and writes '1' (held) or '0' to its standard output,
//   "squat:NAME"  (run as another user than root) first binds every abstract name
//                 that a guard of root could use for NAME (NAME itself and
//                 NAME.uid0), then acts as "hold:NAME",
//   "wait"        writes 'w',
// and then waits until its standard input ends.
[[maybe_unused]] const bool child_mode_checked = [] {
  const char* mode = std::getenv(kChildModeVariable);
  if (mode == nullptr) return false;
  const std::string command(mode);
  Guard guard;
  std::vector<UniqueFd> squatted;
  char answer = 'w';
  if (command.starts_with("squat:")) {
    const std::string name = command.substr(6);
    for (const std::string& taken : {name, name + ".uid0"}) {
      squatted.push_back(SquatAbstractName(taken));
    }
    answer = guard.Acquire(name) ? '1' : '0';
  }
  if (command.starts_with("hold:")) answer = guard.Acquire(command.substr(5)) ? '1' : '0';
  if (::write(STDOUT_FILENO, &answer, 1) != 1) ::_exit(2);
  char ignored;
  while (::read(STDIN_FILENO, &ignored, 1) > 0) {
  }
  ::_exit(0);
}();

// A name no other test process (ctest runs them in parallel) uses.
std::string UniqueName(const char* purpose) { return "tarvex-test-" + std::to_string(::getpid()) + "-" + purpose; }

// Every test holds its names in a runtime folder of its own, which the child
// programs inherit through the environment.
class SingleInstanceGuardTest : public ::testing::Test {
 protected:
  SingleInstanceGuardTest() { ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1); }
  ~SingleInstanceGuardTest() override {
    if (old_runtime_) {
      ::setenv("XDG_RUNTIME_DIR", old_runtime_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

  std::optional<std::string> old_runtime_ = [] {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }();
  testing::TempDir runtime_;
};

TEST_F(SingleInstanceGuardTest, OneHolderPerNameWithinAProcess) {
  const std::string name = UniqueName("same-process");
  Guard first;
  Guard second;

  ASSERT_TRUE(first.Acquire(name));
  EXPECT_TRUE(first.held());
  EXPECT_FALSE(second.Acquire(name));
  EXPECT_FALSE(second.held());
  EXPECT_TRUE(second.Acquire(name + "-other")) << "other names stay free";

  first.Release();
  EXPECT_FALSE(first.held());
  ASSERT_TRUE(second.Acquire(name)) << "released names can be taken, and the old one is let go";
  EXPECT_TRUE(first.Acquire(name + "-other"));

  Guard moved = std::move(second);
  EXPECT_TRUE(moved.held());
  EXPECT_FALSE(second.held());  // a moved-from guard holds nothing
  EXPECT_FALSE(first.Acquire(name));
  { Guard scoped = std::move(moved); }
  EXPECT_TRUE(first.Acquire(name)) << "destruction releases";
}

TEST_F(SingleInstanceGuardTest, RefusesNamesThatCannotBeBound) {
  Guard guard;
  EXPECT_FALSE(guard.Acquire(""));
  EXPECT_FALSE(guard.Acquire(std::string(108, 'n')));
  EXPECT_FALSE(guard.Acquire("a/b"));
  EXPECT_FALSE(guard.Acquire(std::string("a\0b", 3)));
  EXPECT_TRUE(guard.Acquire(UniqueName("long") + std::string(107 - UniqueName("long").size(), 'n')));
}

TEST_F(SingleInstanceGuardTest, AnotherProcessHoldsTheNameUntilItDies) {
  const std::string name = UniqueName("child");
  ChildProgram child(kChildModeVariable, "hold:" + name);
  ASSERT_EQ(child.Answer(), '1');

  Guard guard;
  EXPECT_FALSE(guard.Acquire(name));

  child.Kill();  // no clean-up of its own: the kernel frees the name
  EXPECT_TRUE(guard.Acquire(name));
}

TEST_F(SingleInstanceGuardTest, AHeldNameKeepsAnotherProcessOut) {
  const std::string name = UniqueName("parent");
  Guard guard;
  ASSERT_TRUE(guard.Acquire(name));

  ChildProgram child(kChildModeVariable, "hold:" + name);
  EXPECT_EQ(child.Answer(), '0');
}

TEST_F(SingleInstanceGuardTest, ProgramsStartedByTheHolderDoNotKeepTheName) {
  const std::string name = UniqueName("inherited");
  Guard guard;
  ASSERT_TRUE(guard.Acquire(name));
  ChildProgram child(kChildModeVariable, "wait");
  ASSERT_EQ(child.Answer(), 'w');

  guard.Release();

  Guard next;
  EXPECT_TRUE(next.Acquire(name)) << "the running child must not hold the socket";
}

// Another local user holding the name, and every abstract name a guard could fall
// back to, must not stop this user's instance; while their own instances still
// exclude each other.
TEST_F(SingleInstanceGuardTest, AnotherUsersHolderDoesNotKeepThisUserOut) {
  TARVEX_SKIP_UNLESS_ROOT();
  const std::string name = UniqueName("other-user");
  ChildProgram theirs(kChildModeVariable, "squat:" + name, true);
  const char their_answer = theirs.Answer();  // everything is taken once it answers

  Guard guard;
  EXPECT_TRUE(guard.Acquire(name)) << "another user kept this user's instance out";
  EXPECT_EQ(their_answer, '1') << "the other user holds the name for themselves";
  ChildProgram their_second(kChildModeVariable, "hold:" + name, true);
  EXPECT_EQ(their_second.Answer(), '0') << "instances of the other user exclude each other";
  ChildProgram second(kChildModeVariable, "hold:" + name);
  EXPECT_EQ(second.Answer(), '0') << "instances of this user exclude each other";
  EXPECT_TRUE(std::filesystem::exists(runtime_.path() / ("." + name + ".lock")));
}

}  // namespace
}  // namespace platform
