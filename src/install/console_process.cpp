/*
 * Starts a child through platform::ChildProcess and keeps a Utils::Thread that reads and discards
 * its standard error until the object is destroyed. The constructor's order matters: length check,
 * thread object, child, closing standard input, then starting the thread. The thread dereferences
 * child_, so it must not run before child_ holds a process. The destructor sets stopping_ and
 * joins, and the drain loop sees the flag at its next read timeout.
 */
#include "src/install/console_process.h"

#include <sys/stat.h>

#include <array>
#include <system_error>
#include <utility>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "src/core/utils.h"

namespace {

std::wstring ErrnoText(int error) {
  return platform::Utf8ToWide(std::error_code(error, std::generic_category()).message());
}

}  // namespace

std::size_t ConsoleProcess::Utf16Length(std::wstring_view command_line) {
  std::size_t units = 0;
  // Here wchar_t holds whole code points, so one above U+FFFF counts as a surrogate pair: "a"
  // followed by U+1F600 gives 1 + 2 = 3.
  for (const wchar_t c : command_line) units += static_cast<std::uint32_t>(c) > 0xFFFFu ? 2 : 1;
  return units;
}

ConsoleProcess::ConsoleProcess(std::wstring_view command_line, std::chrono::milliseconds error_poll)
    : command_line_(command_line), error_poll_(error_poll) {
  // With the 1024 capacity, 1023 units are accepted and 1024 are refused, leaving room for the
  // terminating NUL.
  if (Utf16Length(command_line_) >= kCommandLineCapacity) {
    throw Utils::Exception(L"command line of " + std::to_wstring(Utf16Length(command_line_)) +
                           L" characters does not fit its buffer");
  }
  // The thread exists before the child does, so a child is never started whose
  // standard error nobody would read.
  error_drain_ = std::make_unique<Utils::Thread>(nullptr, L"ConsoleStdErr", [this](void*) { DrainStandardError(); });
  if (!error_drain_->exists()) throw Utils::Exception(L"no thread for the standard error pipe");

  platform::ChildStart start = platform::ChildProcess::Start(std::wstring_view(command_line_));
  if (!start.process) {
    throw Utils::Exception(L"CreateProcess failed: " + ErrnoText(start.error));
  }
  child_.emplace(std::move(*start.process));
  // Nothing is ever written to it: a read in the child gets end of file, not a hang.
  child_->CloseFd(platform::ChildStream::kInput);
  error_drain_->Start();
}

ConsoleProcess::~ConsoleProcess() {
  stopping_.store(true);
  error_drain_->Join();
}

platform::PipeRead ConsoleProcess::ReadOutput(std::span<char> buffer, std::chrono::milliseconds timeout) {
  return child_->Read(platform::ChildStream::kOutput, buffer, timeout);
}

void ConsoleProcess::DrainStandardError() {
  std::array<char, 4096> discarded;
  while (!stopping_.load()) {
    const platform::PipeRead read = child_->Read(platform::ChildStream::kError, discarded, error_poll_);
    // A timeout only loops again so that stopping_ is checked; end of file, once every writer has
    // closed, or an error ends the thread.
    if (read.status == platform::PipeRead::Status::kEndOfFile || read.status == platform::PipeRead::Status::kError) {
      return;
    }
  }
}

bool GrantOwnerExecute(std::wstring_view program_path) {
  const std::filesystem::path path = platform::NativePath(program_path);
  if (path.empty()) return false;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  // A file already executable by its owner is left untouched.
  if ((status.st_mode & S_IXUSR) != 0) return true;
  // All permission and special bits are kept and the owner's execute bit is added: 0644 becomes
  // 0744.
  return ::chmod(path.c_str(), (status.st_mode & 07777) | S_IXUSR) == 0;
}
