// The single-instance guard: the stand-in for a named mutex that one process holds
// while it runs. Like an unprefixed mutex name on Windows, which lives in the user's
// own session, a name is held per user: instances of one user exclude each other,
// and nothing another local user does can take a name away from this user.
//
// A name is held by an exclusive lock (flock) on the file ".NAME.lock" in the user's
// runtime folder (platform::UserRuntimePath: $XDG_RUNTIME_DIR, /run/user/<euid> or
// the home folder, whichever is private to the effective user), so that the guard
// of the installer is ".D1A547DB89C0BC61_Installer_Quillmark.lock" there. Only the
// user and root can create files in that folder. The kernel drops the lock when the
// holding descriptor is closed, which includes every way a process can end, so a
// crashed holder never keeps the name; the empty file stays for the next holder.
//
// A user without any private runtime folder (a system user without a home) falls
// back to a Unix socket bound in the abstract namespace under "NAME.uid<euid>",
// which the kernel also frees with the process. That namespace is shared by all
// users of the network namespace, so there, and only there, another user could
// take the name first.
#pragma once

#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

class SingleInstanceGuard {
 public:
  SingleInstanceGuard() = default;
  // Releases the name, if held.
  ~SingleInstanceGuard() = default;

  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;
  // A moved-from guard holds nothing.
  SingleInstanceGuard(SingleInstanceGuard&&) noexcept = default;
  SingleInstanceGuard& operator=(SingleInstanceGuard&&) noexcept = default;

  // Takes `name` (1 to 107 bytes, without "/" or NUL). Whatever this guard held
  // before is released first. Returns true when the name is now held by this user;
  // false when another guard of the same user, in this or another process, holds it,
  // or when the name is empty, too long or holds "/" or NUL, or no lock could be made.
  //
  // The holding descriptor is close-on-exec, so programs that this process starts do
  // not keep the name after it ends. A child made by fork() without exec() shares
  // it, and the name stays held until both have closed it.
  bool Acquire(std::string_view name);

  // Gives the name back; does nothing when none is held.
  void Release() { holder_.reset(); }

  bool held() const { return holder_.valid(); }

 private:
  UniqueFd holder_;
};

// Not thread-safe: one thread at a time uses a guard. Different guards may be used
// from different threads.

}  // namespace platform
