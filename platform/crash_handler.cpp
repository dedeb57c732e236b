#include "platform/crash_handler.h"

#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

namespace platform {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kCrashStackBytes = 256 * 1024;

// Where the filter lives. The flag lets a crash during static destruction at exit
// skip a filter that is being destroyed.
struct InstalledFilter {
  ~InstalledFilter() { installed.store(false); }
  std::atomic<bool> installed{false};
  std::function<void()> filter;
};
InstalledFilter installed_filter;

// Once-only state of the filter run; lock-free atomics, so usable in the handler.
enum RunState : int { kIdle, kRunning, kDone };
std::atomic<int> run_state{kIdle};
std::atomic<pid_t> running_thread{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

std::terminate_handler previous_terminate_handler = nullptr;

void RunFilterOnce() {
  int expected = kIdle;
  if (run_state.compare_exchange_strong(expected, kRunning)) {
    running_thread.store(::gettid());
    if (installed_filter.installed.load() && installed_filter.filter) {
      try {
        installed_filter.filter();
      } catch (...) {
        // The process is ending either way.
      }
    }
    run_state.store(kDone);
    return;
  }
  // The filter crashed on this very thread: waiting for it would wait forever.
  if (running_thread.load() == ::gettid()) return;
  const timespec pause{0, 10 * 1000 * 1000};
  while (run_state.load() == kRunning) ::nanosleep(&pause, nullptr);
}

void RestoreDefaultActions() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : kFatalSignals) ::sigaction(signal_number, &action, nullptr);
}

void OnFatalSignal(int signal_number) {
  RunFilterOnce();
  RestoreDefaultActions();
  // The signal is blocked while its handler runs, so this one waits until the
  // handler returns and is then delivered with the default action. A fault would
  // also recur on its own when the faulting instruction runs again; a signal that
  // came from abort(), raise() or kill() would not.
  ::raise(signal_number);
}

[[noreturn]] void OnTerminate() {
  RunFilterOnce();
  // The runtime's own handler prints the uncaught exception and aborts; SIGABRT then
  // passes through OnFatalSignal, which finds the filter done.
  if (previous_terminate_handler != nullptr) previous_terminate_handler();
  std::abort();
}

// One thread's alternate signal stack: a private mapping with a guard page below it,
// so that a handler that overflows it faults instead of writing into other memory.
class AlternateSignalStack {
 public:
  AlternateSignalStack() {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* base = ::mmap(nullptr, kCrashStackBytes + page, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) return;
    mapping_ = static_cast<char*>(base);
    mapping_bytes_ = kCrashStackBytes + page;
    ::mprotect(mapping_, page, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = mapping_ + page;
    stack.ss_size = kCrashStackBytes;
    stack.ss_flags = 0;
    if (::sigaltstack(&stack, &previous_) != 0) {
      ::munmap(mapping_, mapping_bytes_);
      mapping_ = nullptr;
    }
  }

  ~AlternateSignalStack() {
    if (mapping_ == nullptr) return;
    // Put the thread's earlier stack back (for example a sanitizer's, which the
    // sanitizer unmaps itself later), but only if ours is still the current one.
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == mapping_ + (mapping_bytes_ - kCrashStackBytes)) {
      if ((previous_.ss_flags & SS_DISABLE) != 0 || previous_.ss_sp == nullptr) {
        stack_t disabled{};
        disabled.ss_flags = SS_DISABLE;
        ::sigaltstack(&disabled, nullptr);
      } else {
        previous_.ss_flags = 0;
        ::sigaltstack(&previous_, nullptr);
      }
    }
    ::munmap(mapping_, mapping_bytes_);
  }

  AlternateSignalStack(const AlternateSignalStack&) = delete;
  AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

 private:
  char* mapping_ = nullptr;  // owned: unmapped by the destructor
  std::size_t mapping_bytes_ = 0;
  stack_t previous_{};
};

thread_local std::optional<AlternateSignalStack> this_thread_stack;

}  // namespace

void PrepareCrashStackForThisThread() {
  if (!this_thread_stack) this_thread_stack.emplace();
}

void InstallCrashHandler(std::function<void()> filter) {
  installed_filter.filter = std::move(filter);
  installed_filter.installed.store(true);

  PrepareCrashStackForThisThread();

  struct sigaction action {};
  action.sa_handler = &OnFatalSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK;
  for (const int signal_number : kFatalSignals) ::sigaction(signal_number, &action, nullptr);

  const std::terminate_handler previous = std::set_terminate(&OnTerminate);
  if (previous != &OnTerminate) previous_terminate_handler = previous;
}

}  // namespace platform
