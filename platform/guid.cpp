/*
 * Fills 16 bytes from getrandom(), retrying short or interrupted reads, then sets the version and
 * variant bits in them.
 */
#include "platform/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::optional<Guid> NewGuid() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may return fewer bytes than asked, so each pass continues at filled.
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(got);
  }
  Guid guid;
  // The bytes go into the integer fields in host order, with no byte swapping.
  std::memcpy(&guid.data1, bytes.data(), 4);
  std::memcpy(&guid.data2, bytes.data() + 4, 2);
  std::memcpy(&guid.data3, bytes.data() + 6, 2);
  std::memcpy(guid.data4.data(), bytes.data() + 8, 8);
  guid.data3 = static_cast<std::uint16_t>((guid.data3 & 0x0FFF) | 0x4000);
  guid.data4[0] = static_cast<std::uint8_t>((guid.data4[0] & 0x3F) | 0x80);
  return guid;
}

}  // namespace platform
