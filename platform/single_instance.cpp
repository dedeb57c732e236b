#include "platform/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>
#include <utility>

namespace platform {

bool SingleInstanceGuard::Acquire(std::string_view name) {
  Release();
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // Abstract namespace: a leading NUL, then the name, with no terminator.
  if (name.empty() || name.size() + 1 > sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

  // Only the bound name matters. A stream socket that never listens accepts no
  // connection and no data, so nobody can reach the holder through it.
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return false;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    return false;  // EADDRINUSE: held elsewhere
  }
  socket_ = std::move(socket);
  return true;
}

}  // namespace platform
