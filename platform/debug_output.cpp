#include "platform/debug_output.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/abstract_socket_address.h"

namespace platform {
namespace {

// One sending socket per process, made on first use. sendto() on it is safe from
// any thread; the kernel keeps each datagram whole.
int SenderSocket() {
  static const UniqueFd socket = [] {
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd) {
      timeval timeout{1, 0};
      ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    }
    return fd;
  }();
  return socket.get();
}

}  // namespace

std::string DebugChannelName() {
  const char* name = std::getenv("TARVEX_DEBUG_CHANNEL");
  if (name != nullptr && *name != '\0') return name;
  return std::string(kDefaultDebugChannel);
}

void OutputDebugText(std::string_view utf8_line) {
  const int fd = SenderSocket();
  if (fd < 0) return;
  sockaddr_un address;
  const socklen_t length = MakeAbstractAddress(DebugChannelName(), address);
  if (length == 0) return;
  ssize_t sent;
  do {
    sent = ::sendto(fd, utf8_line.data(), utf8_line.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&address), length);
  } while (sent < 0 && errno == EINTR);
  // No listener (ECONNREFUSED), a full queue past the time-out (EAGAIN) or an
  // oversized line (EMSGSIZE): the line is dropped, as the channel promises.
}

DebugOutputListener::DebugOutputListener(std::string channel_name)
    : channel_name_(std::move(channel_name)) {
  sockaddr_un address;
  const socklen_t length = MakeAbstractAddress(channel_name_, address);
  if (length == 0) {
    error_ = ENAMETOOLONG;
    return;
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    error_ = errno;
    return;
  }
  // A generous receive buffer so that bursts from several threads are kept.
  int buffer_size = 4 << 20;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof buffer_size);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    error_ = errno;
    return;
  }
  socket_ = std::move(fd);
}

std::optional<std::string> DebugOutputListener::Receive(std::chrono::milliseconds timeout) {
  if (!socket_) return std::nullopt;
  pollfd waiting{socket_.get(), POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&waiting, 1, timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return std::nullopt;

  // Ask for the size of the next datagram without consuming it, then read it whole.
  const ssize_t size = ::recv(socket_.get(), nullptr, 0, MSG_PEEK | MSG_TRUNC);
  if (size < 0) return std::nullopt;
  std::string line(static_cast<std::size_t>(size), '\0');
  const ssize_t received = ::recv(socket_.get(), line.data(), line.size(), 0);
  if (received < 0) return std::nullopt;
  line.resize(static_cast<std::size_t>(received));
  return line;
}

}  // namespace platform
