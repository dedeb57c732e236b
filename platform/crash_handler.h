// The crash filter: the stand-in for SetUnhandledExceptionFilter.
//
// A crash is a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) in any thread,
// or a call of std::terminate (an uncaught exception, among others). On the first
// crash the filter runs once, on the crashing thread. Then the default actions are
// restored and the signal is raised again, so the process ends exactly as it would
// have without the filter: killed by the same signal (SIGABRT after std::terminate,
// whose message from the C++ runtime is still printed), with a core dump where the
// system writes one.
//
// When several threads crash at about the same time, the first one runs the filter
// and the others wait until it has returned; the process then dies of the first
// thread's signal. A crash inside the filter itself ends the process at once.
//
// The filter runs inside a signal handler, at a moment when any lock of the process
// may be held by the thread that crashed. It should do little, and accept that what
// it does may fail or hang (the Windows filter has the same limits). A filter that
// never returns keeps the process from ending.
//
// Alternate stacks. A thread that dies of a stack overflow has no stack left for the
// handler, which therefore runs on an alternate signal stack when the thread has one.
// Signal stacks belong to threads: InstallCrashHandler gives one to the thread that
// calls it, and PrepareCrashStackForThisThread gives one to any other thread that
// calls it (the project's thread class does so when its thread starts). A thread
// without one still runs the filter for every crash except a stack overflow, where
// the kernel kills the process without running the filter.
#pragma once

#include <functional>

namespace platform {

// Installs the handlers described above, with `filter` (which may be empty: the
// handlers then only restore and re-raise). Call it once, from the main thread,
// early at start-up; a second call replaces the filter, and must not race a crash.
// The filter stays installed for the life of the process; it is dropped only during
// static destruction at exit, after which a crash runs no filter.
void InstallCrashHandler(std::function<void()> filter);

// Gives the calling thread an alternate signal stack of 256 KiB (plus a guard page),
// unless it has one from an earlier call. It is removed, and whatever stack the
// thread had before is put back, when the thread ends. Any thread may call; the cost
// is one mapping per thread.
void PrepareCrashStackForThisThread();

}  // namespace platform
