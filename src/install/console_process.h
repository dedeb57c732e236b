// ConsoleProcess: a hidden child process whose standard input, output and error are
// anonymous pipes, as the package runner and the uninstaller run their programs.
//
// The command line is one Windows-style string of at most 1023 characters (counted
// in UTF-16 code units, as the 1024-character buffer it is copied into holds them).
// It is cut into arguments by the Windows quoting rules and started without a shell
// (platform::ChildProcess): the program and everything else are bound only by that
// string. The child gets the installer's environment and current folder.
//
// Standard error is never interpreted, but it must not fill up and block the child:
// a thread of this object reads it and throws it away for as long as the object
// lives. Nothing is ever written to standard input: our end of its pipe is closed
// right after the start, so a child that reads its input sees the end of it at once
// instead of waiting for ever.
//
// Destruction stops the standard-error thread and closes every pipe end. It never
// waits for the child: an owner that needs it gone waits (Wait) first.
//
// Threads: ReadOutput is called by one thread at a time (the run's worker);
// ExitCode, Wait and Terminate may be called from any thread, also while a read is
// pending. Construction and destruction happen on the owning thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/child_process.h"
#include "src/core/thread.h"

class ConsoleProcess {
 public:
  // Size of the command-line buffer; a command line of this many characters or more
  // does not fit its terminating NUL and cannot be started.
  static constexpr std::size_t kCommandLineCapacity = 1024;
  // How often the standard-error thread looks whether the object is being destroyed
  // while a process that inherited the pipe keeps it open.
  static constexpr std::chrono::milliseconds kDefaultErrorPoll{100};

  // Starts `command_line`. Throws Utils::Exception (with the reason) when the command
  // line is too long or empty, when a pipe, the thread or the process cannot be made,
  // or when the program is missing or cannot be executed. No child is left behind
  // after a throw.
  explicit ConsoleProcess(std::wstring_view command_line, std::chrono::milliseconds error_poll = kDefaultErrorPoll);
  ~ConsoleProcess();

  ConsoleProcess(const ConsoleProcess&) = delete;
  ConsoleProcess& operator=(const ConsoleProcess&) = delete;

  const std::wstring& command_line() const { return command_line_; }
  pid_t pid() const { return child_->pid(); }

  // One read of at most buffer.size() bytes from standard output, waiting at most
  // `timeout` (negative: for ever). See platform::PipeRead for the outcomes.
  platform::PipeRead ReadOutput(std::span<char> buffer, std::chrono::milliseconds timeout);

  // No value while the child is still active, else its exit code. Never blocks.
  std::optional<int> ExitCode() { return child_->ExitCode(); }
  // Waits for the child to end, without a time limit; returns its exit code.
  int Wait() { return child_->Wait(); }
  // Kills the child (SIGKILL). False when it has already ended and been reaped.
  bool Terminate() { return child_->Terminate(); }

  // The length of `command_line` in UTF-16 code units.
  static std::size_t Utf16Length(std::wstring_view command_line);

 private:
  void DrainStandardError();

  std::wstring command_line_;
  std::optional<platform::ChildProcess> child_;
  std::chrono::milliseconds error_poll_;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<Utils::Thread> error_drain_;
};

// Gives the owner of the file at `program_path` execute permission when it is a
// regular file that lacks it. A downloaded file (the package, the copied uninstaller)
// carries no execute permission here, while the Windows loader needs none. True when
// the file is now executable by its owner; false when it is missing, not a regular
// file, or its mode cannot be changed (the start then fails and says why).
bool GrantOwnerExecute(std::wstring_view program_path);
