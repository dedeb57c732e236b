/*
 * Checks Resource lookup against files the test binary embeds, comparing the found bytes with the
 * same files read from disk. A parameterised suite covers hits with any casing of the type and
 * misses on a wrong id, a prefix or extension of the type, an empty type and the skin pair. Single
 * tests cover alignment, duplicate registration and an empty run-time registration.
 */
#include "platform/resource.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// platform_tests embeds these two files (see platform/CMakeLists.txt):
//   "TESTTEXT" 7   platform/testdata/resource_text.txt (no trailing newline)
//   "IMAGE"    145 res/icon/quillmark.png (binary, holds zero bytes)
std::vector<std::uint8_t> FileBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector, because the stream iterator then starts
  // at its end.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct LookupCase {
  const char* type;
  int id;
  const char* file;  // nullptr: nothing is found
};

class ResourceLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(ResourceLookup, FindsExactlyTheEmbeddedBytes) {
  const LookupCase& c = GetParam();
  const std::optional<platform::Resource> found = platform::Resource::Find(c.type, c.id);
  if (c.file == nullptr) {
    EXPECT_FALSE(found.has_value());
    return;
  }
  ASSERT_TRUE(found.has_value());
  const std::vector<std::uint8_t> expected = FileBytes(c.file);
  // Without this check, an unreadable fixture and an empty found resource would compare equal.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(std::vector<std::uint8_t>(found->bytes().begin(), found->bytes().end()), expected);
}

INSTANTIATE_TEST_SUITE_P(Embedded, ResourceLookup,
                         testing::Values(LookupCase{"TESTTEXT", 7, TEXT_FIXTURE},
                                         LookupCase{"testtext", 7, TEXT_FIXTURE},
                                         LookupCase{"IMAGE", 145, IMAGE_FIXTURE},
                                         LookupCase{"Image", 145, IMAGE_FIXTURE}, LookupCase{"TESTTEXT", 145, nullptr},
                                         LookupCase{"IMAGE", 7, nullptr}, LookupCase{"TESTTEX", 7, nullptr},
                                         LookupCase{"TESTTEXTS", 7, nullptr}, LookupCase{"", 7, nullptr},
                                         LookupCase{"SKINRES", 147, nullptr}));

TEST(Resource, EmbeddedDataIsAlignedForWholeWordReads) {
  const auto found = platform::Resource::Find("IMAGE", 145);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(found->data()) % 16, 0u);
}

TEST(Resource, FirstRegistrationOfAPairStays) {
  static const char replacement[] = "not the fixture";
  // This differs from the embedded pair only by case, so it counts as a duplicate and the
  // fixture's bytes stay.
  EXPECT_FALSE(platform::Resource::Register("testtext", 7, replacement, sizeof replacement));
  const auto found = platform::Resource::Find("TESTTEXT", 7);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(std::vector<std::uint8_t>(found->bytes().begin(), found->bytes().end()), FileBytes(TEXT_FIXTURE));
}

TEST(Resource, RegisteredAtRunTimeIsFoundAndMayBeEmpty) {
  // A one-byte array gives a real pointer, while size 0 registers an empty resource.
  static const char empty[1] = {};
  ASSERT_TRUE(platform::Resource::Register("RUNTIME", 1, empty, 0));
  const auto found = platform::Resource::Find("runtime", 1);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->size(), 0u);
}

}  // namespace
