#include "platform/shell_open.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace platform {
namespace {

// "scheme:" with a scheme of two or more characters; a single letter is a drive.
bool HasUrlScheme(std::string_view target) {
  const std::size_t colon = target.find(':');
  if (colon == target.npos || colon < 2) return false;
  auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_alpha(target[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = target[i];
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool IsExecutableFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::string folder(PATH_MAX, '\0');
  if (::getcwd(folder.data(), folder.size()) == nullptr) return path;
  folder.resize(folder.find('\0'));
  return folder + "/" + path;
}

std::string FolderOf(const std::string& absolute_path) {
  const std::size_t slash = absolute_path.rfind('/');
  return slash == 0 ? "/" : absolute_path.substr(0, slash);
}

// The first executable `name` in an absolute folder of PATH, or "" when none.
std::string FindOnPath(std::string_view name) {
  std::string search_path;
  if (const char* path = std::getenv("PATH")) {
    search_path = path;
  } else {
    search_path.resize(::confstr(_CS_PATH, nullptr, 0));
    ::confstr(_CS_PATH, search_path.data(), search_path.size());
    search_path.resize(search_path.find('\0'));
  }
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == search_path.npos) end = search_path.size();
    const std::string folder = search_path.substr(start, end - start);
    if (!folder.empty() && folder.front() == '/') {
      std::string candidate = folder + "/";
      candidate += name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return {};
}

// A close-on-exec copy numbered above the standard streams, so that the dup2
// calls that set up 0, 1 and 2 in the child cannot land on it.
bool AboveStandardStreams(UniqueFd& fd) {
  if (!fd) return false;
  if (fd.get() > STDERR_FILENO) return true;
  fd.reset(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  return fd.valid();
}

// Between fork and exec only async-signal-safe calls are made: the parent may
// have other threads, whose locks the child inherits in whatever state they were.
[[noreturn]] void ReportAndExit(int report_fd, int error) {
  [[maybe_unused]] const ssize_t ignored = ::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] void RunDetached(const char* program, char* const* argv, const char* folder, int dev_null, int report_fd) {
  // The intermediate: a new session, then the program in a second child so that
  // it is not a session leader and can never acquire a controlling terminal.
  if (::setsid() < 0) ReportAndExit(report_fd, errno);
  const pid_t program_pid = ::_Fork();
  if (program_pid < 0) ReportAndExit(report_fd, errno);
  if (program_pid > 0) ::_exit(0);

  if (::dup2(dev_null, STDIN_FILENO) < 0 || ::dup2(dev_null, STDOUT_FILENO) < 0 ||
      ::dup2(dev_null, STDERR_FILENO) < 0) {
    ReportAndExit(report_fd, errno);
  }
  if (folder != nullptr && ::chdir(folder) != 0) ReportAndExit(report_fd, errno);

  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    ::sigaction(signal_number, &default_action, nullptr);  // fails harmlessly for KILL, STOP
  }
  sigset_t no_signals;
  sigemptyset(&no_signals);
  ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);

  // Keep only 0, 1, 2 and the report pipe, which closes itself on exec. The pipe is
  // an open descriptor, so it is not negative.
  const auto report = static_cast<unsigned>(report_fd);
  if (report > STDERR_FILENO + 1) ::close_range(STDERR_FILENO + 1, report - 1, 0);
  ::close_range(report + 1, ~0U, 0);

  ::execve(program, argv, environ);
  ReportAndExit(report_fd, errno);
}

bool SpawnDetached(const std::string& program, std::vector<std::string> arguments, const std::string& folder) {
  // Everything the child needs is prepared here: it may not allocate.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  UniqueFd dev_null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!AboveStandardStreams(dev_null)) return false;
  int report_ends[2];
  if (::pipe2(report_ends, O_CLOEXEC) != 0) return false;
  UniqueFd report_read(report_ends[0]);
  UniqueFd report_write(report_ends[1]);
  if (!AboveStandardStreams(report_write)) return false;

  // Signals stay blocked across fork so that no handler of ours runs in the
  // child; the program unblocks them after resetting the dispositions.
  sigset_t all_signals, previous_mask;
  sigfillset(&all_signals);
  ::pthread_sigmask(SIG_SETMASK, &all_signals, &previous_mask);
  const pid_t intermediate = ::fork();
  if (intermediate == 0) {
    RunDetached(program.c_str(), argv.data(), folder.empty() ? nullptr : folder.c_str(), dev_null.get(),
                report_write.get());
  }
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  if (intermediate < 0) return false;

  report_write.reset();
  int status;
  while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }

  // End of file without a word: the exec closed the last write end.
  int child_error = 0;
  ssize_t count;
  do {
    count = ::read(report_read.get(), &child_error, sizeof child_error);
  } while (count < 0 && errno == EINTR);
  return count == 0;
}

bool HasNul(std::string_view text) { return text.find('\0') != text.npos; }

}  // namespace

bool ShellOpen(std::string_view target, std::string_view parameters, std::string_view working_folder) {
  if (target.empty() || HasNul(target) || HasNul(parameters) || HasNul(working_folder)) return false;
  std::string open_target(target);
  std::string folder(working_folder);

  if (!HasUrlScheme(target)) {
    open_target = Absolute(open_target);
    struct stat info;
    if (::stat(open_target.c_str(), &info) != 0) return false;
    if (IsExecutableFile(open_target)) {
      std::vector<std::string> arguments{open_target};
      for (std::string& argument : SplitWindowsArguments(parameters)) {
        arguments.push_back(std::move(argument));
      }
      if (folder.empty()) folder = FolderOf(open_target);
      return SpawnDetached(open_target, std::move(arguments), folder);
    }
  }

  const std::string opener = FindOnPath("xdg-open");
  if (opener.empty()) return false;
  return SpawnDetached(opener, {"xdg-open", open_target}, folder);
}

}  // namespace platform
