#include "platform/single_instance.h"

#include <utility>

#include "platform/abstract_socket_address.h"

namespace platform {

bool SingleInstanceGuard::Acquire(std::string_view name) {
  Release();
  sockaddr_un address;
  const socklen_t length = MakeAbstractAddress(name, address);
  if (length == 0) return false;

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
