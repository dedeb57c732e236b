#include "platform/crash_handler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

namespace platform {
namespace {

// The ways a process can crash. The sanitizers are kept out of them: they would
// report the fault themselves instead of letting it happen.
#define TARVEX_UNSANITIZED __attribute__((noinline, no_sanitize("address", "undefined")))

volatile bool keep_recursing = true;

TARVEX_UNSANITIZED void WriteThroughNull() {
  volatile int* volatile pointer = nullptr;
  *pointer = 42;
}

TARVEX_UNSANITIZED void DivideByZero() {
  volatile int divisor = 0;
  volatile int quotient = 42 / divisor;
  (void)quotient;
}

TARVEX_UNSANITIZED void ExecuteTrap() { __builtin_trap(); }

// Reads a mapped page that lies beyond the end of its (empty) file.
TARVEX_UNSANITIZED void ReadPastTheEndOfAMappedFile() {
  UniqueFd file(::memfd_create("crash-test", MFD_CLOEXEC));
  void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, file.get(), 0);
  if (page == MAP_FAILED) return;
  volatile char value = *static_cast<volatile char*>(page);
  (void)value;
}

TARVEX_UNSANITIZED int Recurse(volatile char* caller_frame) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(caller_frame != nullptr ? caller_frame[0] + 1 : 0);
  if (!keep_recursing) return frame[0];
  return Recurse(frame) + frame[1];  // not a tail call
}

void OverflowTheStack() { Recurse(nullptr); }

void ThrowUncaught() { throw std::runtime_error("nobody catches this"); }

void ThrowUncaughtOnAThread() {
  std::thread worker(&ThrowUncaught);
  worker.join();
}

void CallAbort() { std::abort(); }

void ReturnNormally() {}

struct ChildResult {
  std::string markers;  // one 'F' per filter run
  int status = 0;       // from waitpid
};

// Forks; the child installs a filter that writes 'F' to a pipe and then runs `body`.
// With `linger`, the filter waits a little after writing, which leaves time for a
// second crashing thread to arrive while it runs.
ChildResult RunInChild(void (*body)(), bool linger = false) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  UniqueFd read_end(pipe_ends[0]);
  UniqueFd write_end(pipe_ends[1]);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int marker_fd = write_end.get();
    InstallCrashHandler([marker_fd, linger] {
      (void)!::write(marker_fd, "F", 1);
      if (linger) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    // Nothing may escape to the test framework of this copy of the process.
    [body]() noexcept { body(); }();
    ::_exit(0);
  }
  write_end.reset();
  ChildResult result;
  char buffer[16];
  ssize_t received;
  while ((received = ::read(read_end.get(), buffer, sizeof buffer)) > 0) {
    result.markers.append(buffer, static_cast<std::size_t>(received));
  }
  ::waitpid(pid, &result.status, 0);
  return result;
}

std::string Describe(int status) {
  if (WIFSIGNALED(status)) return "killed by " + std::string(strsignal(WTERMSIG(status)));
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

TEST(CrashHandler, RunsTheFilterOnceAndDiesOfTheOriginalSignal) {
  struct Case {
    const char* name;
    void (*crash)();
    int signal_number;
  };
  const Case cases[] = {
      {"null-pointer write", &WriteThroughNull, SIGSEGV},
      {"stack overflow", &OverflowTheStack, SIGSEGV},
      {"abort()", &CallAbort, SIGABRT},
      {"uncaught exception", &ThrowUncaught, SIGABRT},
      {"uncaught exception on a thread", &ThrowUncaughtOnAThread, SIGABRT},
      {"integer division by zero", &DivideByZero, SIGFPE},
      {"trap instruction", &ExecuteTrap, SIGILL},
      {"mapped page beyond the file", &ReadPastTheEndOfAMappedFile, SIGBUS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult result = RunInChild(c.crash);
    EXPECT_EQ(result.markers, "F");
    EXPECT_EQ(Describe(result.status), "killed by " + std::string(strsignal(c.signal_number)));
  }
}

TEST(CrashHandler, ANormalEndRunsNoFilter) {
  const ChildResult result = RunInChild(&ReturnNormally);
  EXPECT_EQ(result.markers, "");
  EXPECT_EQ(Describe(result.status), "exit 0");
}

void TwoThreadsCrashTogether() {
  std::latch start(2);
  const auto crash = [&start] {
    start.arrive_and_wait();
    WriteThroughNull();
  };
  std::thread first(crash);
  std::thread second(crash);
  first.join();
  second.join();
}

TEST(CrashHandler, SeveralCrashingThreadsRunTheFilterOnce) {
  const ChildResult result = RunInChild(&TwoThreadsCrashTogether, /*linger=*/true);
  EXPECT_EQ(result.markers, "F");
  EXPECT_EQ(Describe(result.status), "killed by " + std::string(strsignal(SIGSEGV)));
}

void OverflowOnAPreparedThread() {
  std::thread worker([] {
    PrepareCrashStackForThisThread();
    OverflowTheStack();
  });
  worker.join();
}

TEST(CrashHandler, APreparedThreadSurvivesItsOwnStackOverflowLongEnoughToReport) {
  const ChildResult result = RunInChild(&OverflowOnAPreparedThread);
  EXPECT_EQ(result.markers, "F");
  EXPECT_EQ(Describe(result.status), "killed by " + std::string(strsignal(SIGSEGV)));
}

}  // namespace
}  // namespace platform
