/*
 * Applies the private-folder rules. CheckPrivateFolder tests the folder itself and then each
 * folder above it up to the root. Paths are first made absolute and normal, so ".", ".." and
 * trailing slashes do not change which folders are walked. MakePrivateFolderBeside runs the check
 * after creating its folder, and OpenInPrivateFolder runs it before opening; both refuse on any
 * result but kPrivate. The open and copy helpers add O_NOFOLLOW so that a link in the last
 * component is never written through.
 */
#include "platform/private_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace platform {
namespace fs = std::filesystem;
namespace {

// Root and the effective user are the only owners accepted for folders and links above a private
// folder.
bool TrustedOwner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

// The path made absolute and normal, without a final "/" (except for the root).
fs::path Normalised(const fs::path& path) {
  std::error_code error;
  // lexically_normal resolves "." and ".." as text, without following links. For example,
  // "/tmp/a/../b/" becomes "/tmp/b/", and the loop below strips it to "/tmp/b", so parent_path
  // names the real parent and not the folder itself.
  std::string text = fs::absolute(path, error).lexically_normal().string();
  if (error) return {};
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// A folder above the checked one: another user must not be able to rename entries
// in it, or it could swap the checked folder for one of their own.
bool SafeParent(const fs::path& path) {
  struct stat link {};
  // lstat comes first so that a link is judged by its own owner: a link owned by another user
  // fails even when its target would pass.
  if (::lstat(path.c_str(), &link) != 0) return false;
  if (S_ISLNK(link.st_mode) && !TrustedOwner(link.st_uid)) return false;
  struct stat folder {};
  // stat follows the link and judges the target folder. In a sticky folder only an entry's owner
  // can rename that entry, which is why sticky counts as closed.
  if (::stat(path.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) || !TrustedOwner(folder.st_uid)) return false;
  return (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (folder.st_mode & S_ISVTX) != 0;
}

}  // namespace

FolderCheck CheckPrivateFolder(const fs::path& folder) {
  const fs::path path = Normalised(folder);
  struct stat info {};
  // lstat, not stat, is used here, so a link at the checked path itself gives kNotAFolder.
  if (path.empty() || ::lstat(path.c_str(), &info) != 0) return FolderCheck::kMissing;
  if (!S_ISDIR(info.st_mode)) return FolderCheck::kNotAFolder;
  // Unlike the parents, root is not accepted here: the folder itself must belong to the effective
  // user.
  if (info.st_uid != ::geteuid()) return FolderCheck::kOtherOwner;
  // The sticky bit does not help at this level: a world-writable sticky folder still gives
  // kWritableByOthers.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return FolderCheck::kWritableByOthers;
  // For "/home/u/x" this checks "/home/u", then "/home", then "/", and stops. The break is needed
  // because the parent_path of "/" is "/" itself.
  for (fs::path parent = path.parent_path(); parent != path; parent = parent.parent_path()) {
    if (!SafeParent(parent)) return FolderCheck::kUnsafeParent;
    if (parent == parent.root_path()) break;
  }
  return FolderCheck::kPrivate;
}

std::string_view FolderCheckText(FolderCheck check) {
  switch (check) {
    case FolderCheck::kPrivate: return "the folder is private to this user";
    case FolderCheck::kMissing: return "the folder does not exist or cannot be reached";
    case FolderCheck::kNotAFolder: return "the path is a symbolic link or a file, not a folder";
    case FolderCheck::kOtherOwner: return "the folder belongs to another user";
    case FolderCheck::kWritableByOthers: return "other users may write to the folder";
    case FolderCheck::kUnsafeParent: return "another user can replace the folder through a folder above it";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "the folder cannot be checked";
}

fs::path MakePrivateFolderBeside(const fs::path& folder) {
  const fs::path path = Normalised(folder);
  // The root has no name to add a suffix to. For example, "/srv/data/" normalises to "/srv/data",
  // and the pattern becomes "/srv/data.XXXXXX".
  if (path.empty() || path == path.root_path()) return {};
  std::string pattern = path.string() + ".XXXXXX";
  // mkdtemp rewrites the six X characters in `pattern` in place, so `pattern` then holds the
  // created folder's name.
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  // The new folder can still fail through its parents, for example with kUnsafeParent. It is then
  // removed while still empty.
  if (CheckPrivateFolder(pattern) != FolderCheck::kPrivate) {
    ::rmdir(pattern.c_str());
    return {};
  }
  return pattern;
}

UniqueFd OpenNoFollow(const fs::path& path, int flags, mode_t mode) {
  return UniqueFd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

UniqueFd OpenInPrivateFolder(const fs::path& path, int flags, mode_t mode) {
  // A bare file name has no parent path, so its folder is the current one.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const FolderCheck check = CheckPrivateFolder(folder);
  if (check != FolderCheck::kPrivate) {
    // The check result becomes errno so that callers can report it like an open failure: ENOENT
    // for kMissing, EACCES for every other refusal.
    errno = check == FolderCheck::kMissing ? ENOENT : EACCES;
    return {};
  }
  return OpenNoFollow(path, flags, mode);
}

UniqueFile OpenForAppendInPrivateFolder(const fs::path& path) {
  UniqueFd fd = OpenInPrivateFolder(path, O_RDWR | O_APPEND | O_CREAT);
  if (!fd) return nullptr;
  // A fifo or a device under the name would block or misbehave; only a file will do.
  struct stat info {};
  // fstat on the descriptor checks what was actually opened, not what the name pointed to a moment
  // earlier.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    errno = EINVAL;
    return nullptr;
  }
  // On success the FILE owns the descriptor, so fd releases it. When fdopen fails, fd keeps the
  // descriptor and closes it on return.
  UniqueFile file(::fdopen(fd.get(), "ab+"));
  if (file) fd.release();
  return file;
}

int CopyFileExclusive(const fs::path& source, const fs::path& target, mode_t mode) {
  const UniqueFd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input) return errno;
  struct stat info {};
  if (::fstat(input.get(), &info) != 0) return errno;
  // Only a regular file is copied; a folder or a device gives EINVAL before `target` is touched.
  if (!S_ISREG(info.st_mode)) return EINVAL;

  // Unlinking first lets O_EXCL succeed and replaces a link at `target` with a new file instead of
  // writing through it. A target that does not exist is not an error.
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) return errno;
  UniqueFd output = OpenNoFollow(target, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (!output) return errno;

  int error = 0;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(input.get(), buffer, sizeof buffer);
    // An EINTR from read repeats the read. A result of 0 ends the copy at end of file, and any
    // other error is kept and stops the loop.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) error = errno;
      break;
    }
    // write may accept only part of the chunk, so `done` advances until all `got` bytes are
    // written or an error is recorded.
    for (ssize_t done = 0; done < got && error == 0;) {
      const ssize_t written = ::write(output.get(), buffer + done, static_cast<std::size_t>(got - done));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0)
        error = errno;
      else
        done += written;
    }
    if (error != 0) break;
  }
  // The descriptor is released and closed explicitly so that a close failure is reported when
  // nothing failed earlier. EINTR from close is not counted as a failure.
  if (::close(output.release()) != 0 && error == 0 && errno != EINTR) error = errno;
  // Any failure removes the target, so a partial copy is not left behind.
  if (error != 0) ::unlink(target.c_str());
  return error;
}

}  // namespace platform
