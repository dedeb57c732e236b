#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/command_line.h"

extern char** environ;

namespace platform {
namespace {

// A close-on-exec descriptor numbered 3 or higher. A pipe end that landed on 0, 1
// or 2 (the parent runs with a standard stream closed) would be overwritten by
// the child's own dup2 calls before it is used.
int AboveStandardStreams(UniqueFd& fd) {
  if (fd.get() > STDERR_FILENO) return 0;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return errno;
  fd.reset(moved);
  return 0;
}

int MakePipe(UniqueFd& read_end, UniqueFd& write_end) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  read_end.reset(ends[0]);
  write_end.reset(ends[1]);
  if (const int error = AboveStandardStreams(read_end)) return error;
  return AboveStandardStreams(write_end);
}

// Owners of the two posix_spawn descriptions, so every exit path destroys them.
class SpawnFileActions {
 public:
  SpawnFileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

int ExitCodeOf(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

}  // namespace

ChildStart ChildProcess::Start(std::wstring_view command_line, std::string_view working_folder) {
  if (command_line.find(L'\0') != command_line.npos) return {std::nullopt, EINVAL};
  // A text that UTF-8 cannot carry converts to nothing and is refused as empty.
  return Start(std::string_view(WideToUtf8(command_line)), working_folder);
}

ChildStart ChildProcess::Start(std::string_view utf8_command_line, std::string_view working_folder) {
  if (utf8_command_line.find('\0') != utf8_command_line.npos || working_folder.find('\0') != working_folder.npos) {
    return {std::nullopt, EINVAL};
  }
  std::vector<std::string> arguments = SplitWindowsCommandLine(utf8_command_line);
  if (arguments.empty()) return {std::nullopt, EINVAL};
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  UniqueFd input_read, input_write, output_read, output_write, error_read, error_write;
  if (const int error = MakePipe(input_read, input_write)) return {std::nullopt, error};
  if (const int error = MakePipe(output_read, output_write)) return {std::nullopt, error};
  if (const int error = MakePipe(error_read, error_write)) return {std::nullopt, error};

  // dup2 clears close-on-exec on the copies, so exactly 0, 1 and 2 survive the
  // exec; closefrom then drops whatever else a careless part of this process left
  // inheritable, as the child is meant to receive the three pipes and nothing else.
  SpawnFileActions actions;
  int error = ::posix_spawn_file_actions_adddup2(actions.get(), input_read.get(), STDIN_FILENO);
  if (error == 0) {
    error = ::posix_spawn_file_actions_adddup2(actions.get(), output_write.get(), STDOUT_FILENO);
  }
  if (error == 0) {
    error = ::posix_spawn_file_actions_adddup2(actions.get(), error_write.get(), STDERR_FILENO);
  }
  const std::string folder(working_folder);
  if (error == 0 && !folder.empty()) {
    error = ::posix_spawn_file_actions_addchdir_np(actions.get(), folder.c_str());
  }
  if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  if (error != 0) return {std::nullopt, error};

  // The installer may ignore SIGPIPE or block signals for its own threads; the
  // child must start with the defaults a freshly started program expects.
  SpawnAttributes attributes;
  sigset_t all_signals, no_signals;
  sigfillset(&all_signals);
  sigemptyset(&no_signals);
  error = ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (error == 0) error = ::posix_spawnattr_setsigdefault(attributes.get(), &all_signals);
  if (error == 0) error = ::posix_spawnattr_setsigmask(attributes.get(), &no_signals);
  if (error != 0) return {std::nullopt, error};

  // glibc's posix_spawnp reports a failed exec (missing program, no permission,
  // failed chdir) as its result, so no child is left behind on failure.
  pid_t pid = 0;
  error = ::posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ);
  if (error != 0) return {std::nullopt, error};

  // input_read, output_write and error_write close here: the child holds its own
  // copies, and the output pipes can now report end of file when it is done.
  return {ChildProcess(pid, std::move(input_write), std::move(output_read), std::move(error_read)), 0};
}

ChildProcess::ChildProcess(pid_t pid, UniqueFd input, UniqueFd output, UniqueFd error)
    : pid_(pid), input_(std::move(input)), output_(std::move(output)), error_(std::move(error)) {}

ChildProcess::~ChildProcess() { Abandon(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      error_(std::move(other.error_)),
      reaped_(std::exchange(other.reaped_, false)),
      exit_code_(std::exchange(other.exit_code_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Abandon();
    pid_ = std::exchange(other.pid_, 0);
    input_ = std::move(other.input_);
    output_ = std::move(other.output_);
    error_ = std::move(other.error_);
    reaped_ = std::exchange(other.reaped_, false);
    exit_code_ = std::exchange(other.exit_code_, -1);
  }
  return *this;
}

void ChildProcess::Abandon() noexcept {
  input_.reset();
  output_.reset();
  error_.reset();
  if (pid_ <= 0) return;
  const pid_t pid = std::exchange(pid_, 0);
  if (std::exchange(reaped_, false)) return;
  if (::waitpid(pid, nullptr, WNOHANG) != 0) return;  // reaped now, or not ours any more
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child becomes a zombie until this process ends,
    // which is still better than blocking the owner for as long as it runs.
  }
}

UniqueFd& ChildProcess::End(ChildStream stream) {
  switch (stream) {
    case ChildStream::kInput: return input_;
    case ChildStream::kOutput: return output_;
    case ChildStream::kError: break;
  }
  return error_;
}

const UniqueFd& ChildProcess::End(ChildStream stream) const { return const_cast<ChildProcess*>(this)->End(stream); }

PipeRead ChildProcess::Read(ChildStream stream, std::span<char> buffer) {
  return Read(stream, buffer, std::chrono::milliseconds(-1));
}

PipeRead ChildProcess::Read(ChildStream stream, std::span<char> buffer, std::chrono::milliseconds timeout) {
  using Status = PipeRead::Status;
  if (stream == ChildStream::kInput || !End(stream)) return {Status::kError, 0, EBADF};
  if (buffer.empty()) return {Status::kError, 0, EINVAL};
  const int fd = End(stream).get();

  if (timeout.count() >= 0) {
    // poll may be interrupted by a signal; keep the overall deadline.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd waiting{fd, POLLIN, 0};
      const int wait_ms = left.count() <= 0 ? 0 : left.count() >= INT_MAX ? INT_MAX : static_cast<int>(left.count());
      const int ready = ::poll(&waiting, 1, wait_ms);
      if (ready > 0) break;  // data, end of file (POLLHUP) or an error for read() to name
      if (ready == 0) return {Status::kTimedOut, 0, 0};
      if (errno != EINTR) return {Status::kError, 0, errno};
    }
  }

  ssize_t count;
  do {
    count = ::read(fd, buffer.data(), buffer.size());
  } while (count < 0 && errno == EINTR);
  if (count < 0) return {Status::kError, 0, errno};
  if (count == 0) return {Status::kEndOfFile, 0, 0};
  return {Status::kData, static_cast<std::size_t>(count), 0};
}

void ChildProcess::RecordExit(int wait_status) {
  reaped_ = true;
  exit_code_ = ExitCodeOf(wait_status);
}

void ChildProcess::RecordLost() {
  reaped_ = true;
  exit_code_ = -1;
}

std::optional<int> ChildProcess::ExitCode() {
  std::lock_guard lock(state_mutex_);
  if (reaped_) return exit_code_;
  if (pid_ <= 0) return -1;
  int wait_status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid_, &wait_status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == 0) return std::nullopt;
  if (result < 0) {
    RecordLost();
  } else {
    RecordExit(wait_status);
  }
  return exit_code_;
}

int ChildProcess::Wait() {
  for (;;) {
    {
      std::lock_guard lock(state_mutex_);
      if (reaped_) return exit_code_;
      if (pid_ <= 0) return -1;
    }
    // Wait for the end without reaping, so that the reaping happens under the
    // lock and a concurrent Terminate() never signals a recycled process id.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
      continue;
    }
    if (std::optional<int> code = ExitCode()) return *code;
  }
}

bool ChildProcess::Terminate() {
  std::lock_guard lock(state_mutex_);
  if (reaped_ || pid_ <= 0) return false;
  return ::kill(pid_, SIGKILL) == 0;
}

}  // namespace platform
