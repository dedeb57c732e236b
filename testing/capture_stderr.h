// What a call writes to standard error.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tarvex_test {

// Runs `call` with the process's standard error captured (file descriptor 2, so writes
// of C code count too) and returns what it wrote. One capture at a time per process.
template <typename Call>
std::string StderrOf(Call&& call) {
  ::testing::internal::CaptureStderr();
  call();
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace tarvex_test
