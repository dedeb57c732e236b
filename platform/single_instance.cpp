#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/abstract_socket_address.h"
#include "platform/paths.h"
#include "platform/private_files.h"

namespace platform {
namespace {

constexpr std::size_t kMaxNameLength = 107;

UniqueFd LockInFolder(const std::filesystem::path& folder, std::string_view name) {
  UniqueFd lock = OpenNoFollow(folder / ("." + std::string(name) + ".lock"), O_RDWR | O_CREAT, 0600);
  struct stat info {};
  if (!lock || ::fstat(lock.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return {};  // EWOULDBLOCK: held elsewhere
  return lock;
}

UniqueFd BindAbstractName(std::string_view name) {
  sockaddr_un address;
  const socklen_t length = MakeAbstractAddress(name, address);
  if (length == 0) return {};
  // Only the bound name matters. A stream socket that never listens accepts no
  // connection and no data, so nobody can reach the holder through it.
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return {};
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return {};  // EADDRINUSE
  return socket;
}

}  // namespace

bool SingleInstanceGuard::Acquire(std::string_view name) {
  Release();
  if (name.empty() || name.size() > kMaxNameLength || name.find_first_of(std::string_view("/\0", 2)) != name.npos) {
    return false;
  }
  const std::filesystem::path folder = UserRuntimePath();
  holder_ = folder.empty() ? BindAbstractName(std::string(name) + ".uid" + std::to_string(::geteuid()))
                           : LockInFolder(folder, name);
  return held();
}

}  // namespace platform
