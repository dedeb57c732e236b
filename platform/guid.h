// GUIDs: 16 random bytes shaped as a version-4 GUID.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace platform {

// The Windows GUID layout: data1 to data3 are integers in host order, data4 bytes.
struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};
};

// A new random GUID from getrandom(): version 4 (data3's top nibble is 4) with the
// RFC 4122 variant (data4[0]'s top two bits are 10). Nothing when the kernel's random
// source fails. Safe from any thread.
std::optional<Guid> NewGuid();

}  // namespace platform
