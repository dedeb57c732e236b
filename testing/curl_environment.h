// The process-wide set-up that libcurl users expect of their host program, for the
// test programs that make transfers.
#pragma once

#include <gtest/gtest.h>

namespace tarvex_test {

// SetUp: curl_global_init(CURL_GLOBAL_ALL) (the test program fails when it does not
// succeed) and SIGPIPE ignored, as the loopback servers write to clients that hang up
// on purpose. TearDown: curl_global_cleanup.
class CurlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

// Registers a CurlEnvironment with the test program (which owns it); returns it. For a
// namespace-scope initialiser of the test file.
::testing::Environment* AddCurlEnvironment();

}  // namespace tarvex_test
