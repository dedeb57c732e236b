// Process and thread identities, and thread names for debuggers.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string_view>

namespace platform {

// getpid() and gettid() of the caller.
std::uint32_t CurrentProcessId();
std::uint32_t CurrentThreadId();

// Names a thread for debuggers and /proc (pthread_setname_np). Names are limited to
// 15 bytes: a longer name is cut, never inside a UTF-8 sequence. Failures are ignored.
void SetThreadName(pthread_t thread, std::string_view name);

}  // namespace platform
