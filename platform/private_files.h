// Private folders and files: where a process that may run as root writes files that
// it later reads back or runs, no other user may be able to put something in its way.
//
// A folder is private to this process when
//   - it is a real folder, not a symbolic link;
//   - its owner is the effective user;
//   - neither its group nor others may write to it;
//   - every folder above it is owned by root or the effective user and is either not
//     writable by group and others, or sticky (as /tmp is), so that nobody else can
//     rename the folder away and put another in its place. A symbolic link on the way
//     must be owned by root or the effective user too, and its target is checked
//     in its place.
// Only root and the effective user can then add, replace or remove entries in it.
//
// Files in such a folder are still opened without following a symbolic link in the
// last component, so a link left there earlier is never written through.
//
// All functions are reentrant, keep no state and may be called from any thread.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/handle_owners.h"  // UniqueFile
#include "platform/unique_fd.h"

namespace platform {

enum class FolderCheck {
  kPrivate,           // the folder may be written into
  kMissing,           // nothing stands at the path
  kNotAFolder,        // a symbolic link, a file or anything else that is not a folder
  kOtherOwner,        // owned by another user
  kWritableByOthers,  // group or others may write to it
  kUnsafeParent,      // a folder above it can be changed by another user
};

// Checks `folder` (relative paths are taken from the current folder).
FolderCheck CheckPrivateFolder(const std::filesystem::path& folder);

// A readable English sentence for a result, for messages and trace lines.
std::string_view FolderCheckText(FolderCheck check);

// Makes a new folder beside `folder`, named like it with a random suffix ("NAME.XXXXXX",
// mode 0700, by mkdtemp), and returns its path when it is private; an empty path when
// it cannot be made or is not private (then nothing is left behind).
std::filesystem::path MakePrivateFolderBeside(const std::filesystem::path& folder);

// open(2) with O_NOFOLLOW and O_CLOEXEC added to `flags`: a symbolic link as the last
// component fails with ELOOP. `mode` applies when the file is created. An invalid
// descriptor and errno on failure.
UniqueFd OpenNoFollow(const std::filesystem::path& path, int flags, mode_t mode = 0666);

// OpenNoFollow for a file whose folder must be private: fails, creating nothing,
// when CheckPrivateFolder of the file's folder is not kPrivate (errno ENOENT when
// the folder is missing, else EACCES).
UniqueFd OpenInPrivateFolder(const std::filesystem::path& path, int flags, mode_t mode = 0666);

// The file opened for reading and appending (the "ab+" of fopen) through
// OpenInPrivateFolder: created when missing, never through a link, never in a folder
// that is not private. Empty, with errno set, on failure.
UniqueFile OpenForAppendInPrivateFolder(const std::filesystem::path& path);

// Copies the regular file `source` to `target`, which must end up a new file that
// only this copy wrote: what stood at `target` (a file or a link, never followed) is
// removed first, then `target` is created exclusively and without following links,
// with `mode` (less the umask). Returns 0, or an errno value; a partial copy is
// removed again. The folder of `target` is not checked here; callers put it in a
// private folder.
int CopyFileExclusive(const std::filesystem::path& source, const std::filesystem::path& target, mode_t mode);

}  // namespace platform
