// Tick counts, local time and sleeping.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds of CLOCK_MONOTONIC. TickCount() wraps around at 2^32 like
// GetTickCount; compare two readings by unsigned subtraction.
std::uint64_t TickCount64();
inline std::uint32_t TickCount() { return static_cast<std::uint32_t>(TickCount64()); }

// The local wall-clock time with milliseconds (SYSTEMTIME's fields). Leaves errno alone.
struct LocalTime {
  int year = 0;         // e.g. 2026
  int month = 0;        // 1..12
  int day_of_week = 0;  // 0 = Sunday
  int day = 0;          // 1..31
  int hour = 0;         // 0..23
  int minute = 0;
  int second = 0;
  int milliseconds = 0;  // 0..999
};
LocalTime GetLocalTime();

// Blocks the calling thread for at least `milliseconds`.
void SleepMs(std::uint32_t milliseconds);

}  // namespace platform
