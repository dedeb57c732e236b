#include "platform/thread_info.h"

#include <unistd.h>

#include <string>

namespace platform {

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(::gettid()); }

void SetThreadName(pthread_t thread, std::string_view name) {
  constexpr std::size_t kMaxBytes = 15;
  std::size_t length = name.size();
  if (length > kMaxBytes) {
    length = kMaxBytes;
    // Step back over UTF-8 continuation bytes so that no character is split.
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  }
  const std::string cut(name.substr(0, length));
  ::pthread_setname_np(thread, cut.c_str());
}

}  // namespace platform
