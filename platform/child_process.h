// ChildProcess: a program started with its standard streams on three pipes, the
// stand-in for CreateProcessW with STARTF_USESTDHANDLES and a hidden window.
//
// Starting. The Windows-style command line is cut into arguments by the
// CommandLineToArgvW rules (platform/command_line.h). The program is argv[0]: a
// name with a "/" is run as that path, any other name is looked up on PATH. No
// shell is involved. The child gets the parent's environment and current folder
// (or the given working folder), default signal dispositions, an empty signal
// mask, and exactly three descriptors: 0, 1 and 2 on the pipes. Nothing else of
// the parent is inherited, whatever its close-on-exec flags say. The parent's pipe
// ends are close-on-exec, so no other child started later inherits them; the
// child's ends are closed in the parent once the child runs. The output pipes
// therefore report end of file once the child and everything that inherited the
// pipe from it (its own children) have closed them.
//
// Exit state. "Still active" is a state of its own, not an exit code: ExitCode()
// returns no value while the child runs. A child that exits reports its exit
// status (0-255); a child ended by signal S reports 128 + S, as shells do (137
// after SIGKILL). The child is reaped by this object, never by anyone else; a
// child reaped behind our back (a waitpid(-1) elsewhere in the program, or
// SIGCHLD set to SIG_IGN) reports -1.
//
// Destruction closes every pipe end that the object still holds and never waits
// for the child. A child that is still running is left running, as a Windows
// process is after CloseHandle, and a small detached thread reaps it when it
// ends, so it never lingers as a zombie. Such a child that later writes to a
// closed output pipe gets EPIPE or SIGPIPE. An owner that wants the child gone
// calls Terminate() and Wait() first.
//
// Threads. Read(kOutput) and Read(kError) may run at the same time on two
// threads (the usual way to keep standard error flowing), each stream read by one
// thread at a time, and at the same time as ExitCode(), Wait() and Terminate(),
// which are safe to call from any thread. TakeFd, CloseFd, moving and
// destruction must not overlap any other call on the object.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

// The child's standard streams, seen from the parent: the parent writes to kInput
// and reads kOutput and kError.
enum class ChildStream { kInput, kOutput, kError };

// The outcome of one read from an output pipe.
struct PipeRead {
  enum class Status {
    kData,       // `size` bytes (at least one) were placed at the front of the buffer
    kEndOfFile,  // every writer has closed the pipe; later reads say so again
    kTimedOut,   // nothing arrived within the time-out
    kError,      // `error` holds the errno value (EBADF: stream taken or closed)
  };
  Status status = Status::kError;
  std::size_t size = 0;
  int error = 0;
};

struct ChildStart;

class ChildProcess {
 public:
  // Starts `command_line` in `working_folder` (empty: the parent's current
  // folder). The wide form is converted to UTF-8 first (EINVAL when it holds a value
  // that is no Unicode character). On failure the result
  // holds no process and an errno value: EINVAL for an empty command line or one
  // with a NUL character, ENOENT for a missing program, script interpreter or
  // working folder, EACCES for a program that is not executable, ENOEXEC for one
  // the system cannot run, EMFILE and the like when the pipes cannot be made.
  // Never throws (except std::bad_alloc). Any thread may start children.
  static ChildStart Start(std::wstring_view command_line, std::string_view working_folder = {});
  static ChildStart Start(std::string_view utf8_command_line, std::string_view working_folder = {});

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A moved-from object holds no child and no pipe; only destruction and
  // assignment are allowed on it. Assigning over an object first gives up its
  // own child as destruction does.
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;

  // The child's process id. It stays the child's own until the child is reaped
  // (by ExitCode(), Wait() or the reaper that destruction leaves behind).
  pid_t pid() const { return pid_; }

  // The parent's end of a stream, still owned by this object (the caller must not
  // close it), or -1 once it has been taken or closed.
  int fd(ChildStream stream) const { return End(stream).get(); }
  // Hands the parent's end over to the caller; the object no longer holds it.
  UniqueFd TakeFd(ChildStream stream) { return std::move(End(stream)); }
  // Closes the parent's end now. Closing kInput gives the child end of file.
  void CloseFd(ChildStream stream) { End(stream).reset(); }

  // Reads at most buffer.size() bytes from kOutput or kError, blocking until data
  // or end of file. Retries after EINTR. kInput, a taken or closed stream and an
  // empty buffer give kError (EBADF, EINVAL).
  PipeRead Read(ChildStream stream, std::span<char> buffer);
  // As above, but gives up after `timeout` (milliseconds; negative waits for
  // ever) with kTimedOut. With it a caller notices the child's end (ExitCode())
  // while a grandchild that inherited the pipe keeps it open.
  PipeRead Read(ChildStream stream, std::span<char> buffer, std::chrono::milliseconds timeout);

  // No value while the child is still active; its exit code (see above) once it
  // has ended. Never blocks.
  std::optional<int> ExitCode();
  // Blocks until the child has ended and returns its exit code.
  int Wait();
  // Sends SIGKILL. Returns false when the child has already been reaped (there
  // is nothing left to stop) or the signal could not be sent. Does not wait.
  bool Terminate();

 private:
  ChildProcess(pid_t pid, UniqueFd input, UniqueFd output, UniqueFd error);

  UniqueFd& End(ChildStream stream);
  const UniqueFd& End(ChildStream stream) const;
  // Records a wait status; the caller holds `state_mutex_`.
  void RecordExit(int wait_status);
  // Called with `state_mutex_` held after waitpid said ECHILD.
  void RecordLost();
  // Destruction's policy for a child that may still run (see above).
  void Abandon() noexcept;

  pid_t pid_ = 0;
  UniqueFd input_;
  UniqueFd output_;
  UniqueFd error_;

  // Guards the exit state: the child is reaped only with it held, so Terminate()
  // can never signal a process id that has been reused after the reaping.
  mutable std::mutex state_mutex_;
  bool reaped_ = false;
  int exit_code_ = -1;
};

// The result of ChildProcess::Start: a process, or no process and an errno value.
struct ChildStart {
  std::optional<ChildProcess> process;
  int error = 0;
};

}  // namespace platform
