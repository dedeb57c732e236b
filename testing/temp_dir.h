// A private temporary folder for a test.
#pragma once

#include <filesystem>
#include <string_view>

namespace tarvex_test {

// A fresh folder (mode 0700) under $TMPDIR, or /tmp when that is unset or empty, named
// "<name>-XXXXXX" and given by its canonical path. Destruction removes it with all
// it holds, ignoring errors. Throws std::runtime_error when no folder can be made, so
// a test never runs against a shared folder. Not copyable.
class TempDir {
 public:
  explicit TempDir(std::string_view name = "tarvex-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tarvex_test
