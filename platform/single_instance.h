// The single-instance guard: the stand-in for a named mutex that one process holds
// while it runs.
//
// A name is held by binding a Unix socket to it in the abstract namespace. Only one
// socket can be bound to a name, so only one holder exists across all processes of
// the same network namespace, and the kernel frees the name when the holding socket
// is closed, which includes every way a process can end. Nothing is left on disk.
//
// Processes in different network namespaces (for example one started under
// `unshare -n`) do not see each other's names.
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

  // Takes `name` (up to 107 bytes, any bytes but not empty). Whatever this guard held
  // before is released first. Returns true when the name is now held; false when
  // another guard, in this or another process, holds it, or when the name is empty
  // or too long, or no socket could be made.
  //
  // The holding socket is close-on-exec, so programs that this process starts do not
  // keep the name alive after it ends. A child made by fork() without exec() shares
  // the socket, and the name stays held until both have closed it.
  bool Acquire(std::string_view name);

  // Gives the name back; does nothing when none is held.
  void Release() { socket_.reset(); }

  bool held() const { return socket_.valid(); }

 private:
  UniqueFd socket_;
};

// Not thread-safe: one thread at a time uses a guard. Different guards may be used
// from different threads.

}  // namespace platform
