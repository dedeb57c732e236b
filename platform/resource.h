// Data embedded in the executable at build time, found by type and id.
//
// This stands in for the Win32 resources that the installer was written against (the
// skin archive is type "SKINRES", id 147; the window icon is id 145). The build embeds
// files into an executable with the CMake function tarvex_embed_resources (see
// cmake/EmbedResources.cmake): it assembles each file into the executable's read-only
// data and registers it here before main() runs.
//
// Lookup: the type is compared without regard to ASCII letter case, as Windows
// compares resource type names; the id exactly. When a type and id pair is registered
// twice, the first registration stays and the second is ignored.
//
// Lifetime and threads: the bytes live in the executable image, so a Resource's view is
// valid for the whole life of the process and is never freed. Register and Find may be
// called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform {

class Resource {
 public:
  // The resource of `type` and `id`, or nullopt when none is embedded. A resource may be
  // empty (an embedded empty file); callers that need content check size().
  static std::optional<Resource> Find(std::string_view type, int id);

  // Makes `size` bytes at `data` findable as `type` and `id`. `type` and `data` must
  // stay valid for the life of the process (the generated registration passes string
  // literals and embedded data). Returns false when the pair was already registered.
  static bool Register(const char* type, int id, const void* data, std::size_t size);

  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  explicit Resource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::span<const std::uint8_t> bytes_;
};

}  // namespace platform
