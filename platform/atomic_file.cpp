#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/unique_fd.h"

namespace platform {
namespace {

bool WriteAll(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Opens a fresh temporary file beside `path`. The name is short (so that it fits
// wherever `path` itself fits), hidden, recognisably ours when a crash leaves it
// behind, unique within the process through the counter and across processes
// through the pid; O_EXCL guards against leftovers.
UniqueFd CreateTemporaryBeside(const std::filesystem::path& path, mode_t mode, std::filesystem::path& temporary_path) {
  static std::atomic<unsigned long> counter{0};
  const std::filesystem::path folder = path.parent_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = ".tarvex-tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    temporary_path = folder / name;
    UniqueFd fd(::open(temporary_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd || errno != EEXIST) return fd;
  }
  return UniqueFd();
}

}  // namespace

bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view contents, mode_t new_file_mode) {
  if (path.filename().empty()) return false;
  struct stat existing;
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return false;

  std::filesystem::path temporary_path;
  UniqueFd fd = CreateTemporaryBeside(path, new_file_mode, temporary_path);
  if (!fd) return false;

  bool ok = WriteAll(fd.get(), contents);
  // The umask does not apply to fchmod, so an existing file keeps its exact bits.
  if (ok && exists) ok = ::fchmod(fd.get(), existing.st_mode & 07777) == 0;
  if (ok) ok = ::fsync(fd.get()) == 0;
  fd.reset();
  if (ok) ok = ::rename(temporary_path.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temporary_path.c_str());
  return ok;
}

}  // namespace platform
