/*
 * Builds the process snapshot by reading the cmdline file and exe link of each numeric /proc
 * entry, then sorts the entries by pid. FindProcessByName takes a fresh snapshot on every call and
 * returns the first match. Because the list is sorted, that match is the lowest pid. A process
 * whose cmdline cannot be opened, or whose read gives ESRCH, is taken as ended and left out; an
 * unreadable exe link only leaves exe_name empty.
 */
#include "platform/process_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/unique_fd.h"

namespace platform {
namespace {

struct DirectoryCloser {
  // Closes the /proc stream when ListProcesses returns, by whichever path.
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using DirectoryHandle = std::unique_ptr<DIR, DirectoryCloser>;

std::string LastComponent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // For example, "/usr/bin/sleep" gives "sleep", a name without a slash is returned whole, and a
  // trailing slash gives an empty name.
  return std::string(slash == path.npos ? path : path.substr(slash + 1));
}

std::optional<pid_t> ParsePid(const char* name) {
  const std::string_view text(name);
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // Only a name that is all digits and positive is a pid. "self" fails to parse, "1a" leaves
  // characters after the number, and "0" is not positive.
  if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

// argv[0] is the cmdline file up to its first NUL. Nothing when the process has
// gone; an empty string for a process without arguments (a kernel thread, a
// zombie).
std::optional<std::string> ReadArgv0(const std::string& process_folder) {
  UniqueFd file(::open((process_folder + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::nullopt;
  std::string argv0;
  char buffer[512];
  for (;;) {
    ssize_t count;
    do {
      count = ::read(file.get(), buffer, sizeof buffer);
    } while (count < 0 && errno == EINTR);
    // ESRCH: the process ended between open and read.
    if (count < 0) return errno == ESRCH ? std::nullopt : std::optional<std::string>(argv0);
    if (count == 0) return argv0;
    // Only argv[0] is wanted, so reading stops at the first NUL. An argv[0] longer than one read
    // is built up across chunks.
    const auto* end = static_cast<const char*>(std::memchr(buffer, '\0', static_cast<std::size_t>(count)));
    if (end != nullptr) return argv0.append(buffer, static_cast<std::size_t>(end - buffer));
    argv0.append(buffer, static_cast<std::size_t>(count));
  }
}

std::string ReadExeName(const std::string& process_folder) {
  char target[PATH_MAX];
  // readlink adds no NUL, so the returned length marks the end of the text. Failure, for example
  // on another user's process, gives an empty name.
  const ssize_t length = ::readlink((process_folder + "/exe").c_str(), target, sizeof target);
  if (length <= 0) return {};
  std::string_view path(target, static_cast<std::size_t>(length));
  constexpr std::string_view kDeletedMark = " (deleted)";
  // The kernel appends " (deleted)" to the link of a removed file; dropping it keeps the original
  // file name.
  if (path.ends_with(kDeletedMark)) path.remove_suffix(kDeletedMark.size());
  return LastComponent(path);
}

}  // namespace

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> processes;
  const DirectoryHandle proc(::opendir("/proc"));
  if (!proc) return processes;
  // readdir does not return entries in pid order, hence the sort below.
  while (const dirent* entry = ::readdir(proc.get())) {
    const std::optional<pid_t> pid = ParsePid(entry->d_name);
    if (!pid) continue;
    const std::string process_folder = std::string("/proc/") + entry->d_name;
    std::optional<std::string> argv0 = ReadArgv0(process_folder);
    if (!argv0) continue;  // ended during the scan
    processes.push_back({*pid, LastComponent(*argv0), ReadExeName(process_folder)});
  }
  std::sort(processes.begin(), processes.end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return processes;
}

pid_t FindProcessByName(std::string_view file_name) {
  // Without this check, an empty name would match every process whose argv0_name or exe_name is
  // empty.
  if (file_name.empty()) return 0;
  for (const ProcessEntry& process : ListProcesses()) {
    // The list is sorted by pid, so the first match is the lowest pid.
    if (process.argv0_name == file_name || process.exe_name == file_name) return process.pid;
  }
  return 0;
}

}  // namespace platform
