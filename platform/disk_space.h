// Free-space query for the volume that holds a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

struct DiskSpace {
  std::uint64_t available_to_user = 0;  // bytes the calling user may still write
  std::uint64_t total = 0;              // size of the volume in bytes
  std::uint64_t total_free = 0;         // free bytes, including those reserved for root
};

// statvfs() of `folder`. Returns nothing on failure (missing folder, no access), with
// errno holding the reason. Safe from any thread.
std::optional<DiskSpace> QueryDiskSpace(const std::filesystem::path& folder);

}  // namespace platform
