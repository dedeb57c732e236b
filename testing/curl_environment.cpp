/*
 * Sets up libcurl globally and ignores SIGPIPE once before all tests of a program, and undoes the
 * libcurl set-up after them all.
 */
#include "testing/curl_environment.h"

#include <curl/curl.h>

#include <csignal>

namespace tarvex_test {

void CurlEnvironment::SetUp() {
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
  std::signal(SIGPIPE, SIG_IGN);
}

void CurlEnvironment::TearDown() { curl_global_cleanup(); }

::testing::Environment* AddCurlEnvironment() { return ::testing::AddGlobalTestEnvironment(new CurlEnvironment); }

}  // namespace tarvex_test
