/*
 * Reports a volume's space in bytes through statvfs().
 */
#include "platform/disk_space.h"

#include <sys/statvfs.h>

namespace platform {

std::optional<DiskSpace> QueryDiskSpace(const std::filesystem::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  // Block counts are in f_frsize units; f_bsize is used when that is 0.
  const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  return DiskSpace{unit * info.f_bavail, unit * info.f_blocks, unit * info.f_bfree};
}

}  // namespace platform
