/*
 * Checks CleanLibrarySearchPath against a table of values, then applies the same table to the real
 * environment through HardenLibrarySearchPath, restoring the variable afterwards.
 */
#include "platform/library_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace platform {
namespace {

struct PathCase {
  const char* value;
  std::optional<std::string> cleaned;  // nullopt: the variable is unset
};

// Empty entries, ';' separators, "$ORIGIN" and a leading space all drop out. Repeats and ".."
// segments stay unchanged, because only an entry's first character is checked.
const PathCase kPathCases[] = {
    {"/usr/lib", "/usr/lib"},
    {":/a::b/c:/d/", "/a:/d/"},
    {"", std::nullopt},
    {".:lib", std::nullopt},
    {":", std::nullopt},
    {"/a:", "/a"},
    {"::/a", "/a"},
    {"./lib:../lib:/opt/lib", "/opt/lib"},
    {"/a;./b;/c", "/a:/c"},
    {"$ORIGIN/lib:/x", "/x"},
    {" /a", std::nullopt},
    {"/a b:/c", "/a b:/c"},
    {"/a:/a:/b/../c", "/a:/a:/b/../c"},
};

TEST(LibrarySearchPath, KeepsOnlyAbsoluteEntries) {
  for (const PathCase& c : kPathCases) {
    SCOPED_TRACE(std::string("\"") + c.value + "\"");
    EXPECT_EQ(CleanLibrarySearchPath(c.value), c.cleaned);
  }
}

// Restores LD_LIBRARY_PATH as the test found it.
class SavedLibraryPath {
 public:
  // Unset and set-but-empty differ: only a value that is set is saved, and an unset variable is
  // unset again.
  SavedLibraryPath() {
    if (const char* value = std::getenv("LD_LIBRARY_PATH")) saved_ = value;
  }
  ~SavedLibraryPath() {
    if (saved_) {
      ::setenv("LD_LIBRARY_PATH", saved_->c_str(), 1);
    } else {
      ::unsetenv("LD_LIBRARY_PATH");
    }
  }
  SavedLibraryPath(const SavedLibraryPath&) = delete;
  SavedLibraryPath& operator=(const SavedLibraryPath&) = delete;

 private:
  std::optional<std::string> saved_;
};

TEST(LibrarySearchPath, HardeningRewritesOrUnsetsTheVariable) {
  SavedLibraryPath saved;
  for (const PathCase& c : kPathCases) {
    SCOPED_TRACE(std::string("\"") + c.value + "\"");
    ::setenv("LD_LIBRARY_PATH", c.value, 1);
    HardenLibrarySearchPath();
    const char* now = std::getenv("LD_LIBRARY_PATH");
    // A null getenv result stands for an unset variable and must match a nullopt case.
    EXPECT_EQ(now != nullptr ? std::optional<std::string>(now) : std::nullopt, c.cleaned);
  }

  ::unsetenv("LD_LIBRARY_PATH");
  // With the variable unset, hardening returns before it touches the environment.
  HardenLibrarySearchPath();
  EXPECT_EQ(std::getenv("LD_LIBRARY_PATH"), nullptr) << "an unset variable stays unset";
}

}  // namespace
}  // namespace platform
