/*
 * Checks IntegrityReference, which returns the path segment just before the last one, as it
 * stands, when that segment is exactly 32 characters long. The cases accept upper-case letters and
 * non-hex characters alike. It returns an empty string otherwise, including when the URL has no
 * such segment.
 */
#include "src/download/downloader.h"

#include <gtest/gtest.h>

#include "src/download/tests/test_support.h"

namespace download_test {
namespace {

// Registered during static initialisation, before any test runs; gtest takes ownership of the
// environment.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new DownloadEnvironment);

TEST(IntegrityReference, OnlyASegmentOfThirtyTwoCharactersCounts) {
  struct Case {
    std::string url;
    std::string reference;
  };
  const std::string digest = "0123456789abcdef0123456789abcdef";
  const std::vector<Case> cases = {
      {"http://host/files/" + digest + "/package.exe", digest},
      {"http://host/" + digest + "/package.exe", digest},
      {"http://host/files/0123456789ABCDEF0123456789ABCDEF/package.exe", "0123456789ABCDEF0123456789ABCDEF"},
      {"http://host/files/zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz/package.exe", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"},
      {"http://host/files/v1.2.3/package.exe", ""},
      {"http://host/files/" + digest.substr(1) + "/package.exe", ""},
      {"http://host/files/" + digest + "0/package.exe", ""},
      {"http://host/files/" + digest + "/", digest},  // in front of an empty file name
      {"http://host/package.exe", ""},
      {"package/file.exe", ""},
      {"package.exe", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IntegrityReference(c.url), c.reference) << c.url;
  }
}

}  // namespace
}  // namespace download_test
