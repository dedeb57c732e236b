// Addresses of Unix sockets in the abstract namespace: names that live only in the
// kernel (per network namespace), vanish with their last socket and never touch the
// file system. Used by the single-instance guard where a user has no private
// runtime folder.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>
#include <string_view>

namespace platform {

// Fills `address` for `name` (a leading NUL, then the name, no terminator) and
// returns the address length to pass to bind/sendto, or 0 when the name is empty or
// longer than 107 bytes.
inline socklen_t MakeAbstractAddress(std::string_view name, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (name.empty() || name.size() + 1 > sizeof address.sun_path) return 0;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

}  // namespace platform
