#include "platform/debug_output.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/paths.h"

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

// Fills `address` for the socket file `path`; 0 when the path does not fit.
socklen_t MakePathAddress(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty() || text.size() + 1 > sizeof address.sun_path) return 0;
  std::memcpy(address.sun_path, text.data(), text.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
}

// The user's runtime folder, looked up again only when the environment or the
// effective user changed: a trace line must stay cheap.
std::filesystem::path RuntimeFolder() {
  struct Cached {
    bool valid = false;
    std::string runtime_variable;
    uid_t user = 0;
    std::filesystem::path folder;
  };
  thread_local Cached cached;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string runtime_variable = runtime != nullptr ? runtime : "";
  if (!cached.valid || cached.runtime_variable != runtime_variable || cached.user != ::geteuid()) {
    cached = {true, runtime_variable, ::geteuid(), UserRuntimePath()};
  }
  return cached.folder;
}

// True when a listener is bound at `address`: connecting succeeds without sending.
bool SomebodyListens(const sockaddr_un& address, socklen_t length) {
  UniqueFd probe(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  return probe && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0;
}

}  // namespace

std::string DebugChannelName() {
  const char* name = std::getenv("TARVEX_DEBUG_CHANNEL");
  if (name != nullptr && *name != '\0') return name;
  return std::string(kDefaultDebugChannel);
}

std::filesystem::path DebugChannelPath(std::string_view channel_name) {
  const std::filesystem::path folder = RuntimeFolder();
  if (folder.empty() || channel_name.empty() || channel_name.find('/') != channel_name.npos) return {};
  std::filesystem::path path = folder / ("." + std::string(channel_name) + ".sock");
  sockaddr_un address;
  return MakePathAddress(path, address) == 0 ? std::filesystem::path() : path;
}

void OutputDebugText(std::string_view utf8_line) {
  const int fd = SenderSocket();
  if (fd < 0) return;
  sockaddr_un address;
  const socklen_t length = MakePathAddress(DebugChannelPath(DebugChannelName()), address);
  if (length == 0) return;
  ssize_t sent;
  do {
    sent = ::sendto(fd, utf8_line.data(), utf8_line.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                    length);
  } while (sent < 0 && errno == EINTR);
  // No listener (ENOENT, ECONNREFUSED), a full queue past the time-out (EAGAIN) or an
  // oversized line (EMSGSIZE): the line is dropped, as the channel promises.
}

DebugOutputListener::DebugOutputListener(std::string channel_name) : channel_name_(std::move(channel_name)) {
  const std::filesystem::path path = DebugChannelPath(channel_name_);
  sockaddr_un address;
  const socklen_t length = MakePathAddress(path, address);
  if (length == 0) {
    error_ = EACCES;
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
  int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length);
  if (bound != 0 && errno == EADDRINUSE && !SomebodyListens(address, length)) {
    // The socket file of a listener that died: nobody receives on it any more.
    ::unlink(path.c_str());
    bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length);
  }
  struct stat info {};
  if (bound != 0 || ::lstat(path.c_str(), &info) != 0) {
    error_ = errno;
    return;
  }
  socket_path_ = path;
  socket_inode_ = info.st_ino;
  socket_ = std::move(fd);
}

DebugOutputListener::~DebugOutputListener() {
  // Only the file this listener made: a later listener may have taken the name over.
  struct stat info {};
  if (socket_ && ::lstat(socket_path_.c_str(), &info) == 0 && info.st_ino == socket_inode_) {
    ::unlink(socket_path_.c_str());
  }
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
