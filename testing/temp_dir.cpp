/*
 * Makes a fresh folder with mkdtemp and removes it recursively at destruction. For example, name
 * "x" with TMPDIR unset gives the pattern "/tmp/x-XXXXXX", whose X's mkdtemp replaces in place.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tarvex_test {

TempDir::TempDir(std::string_view name) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp");
  pattern.append("/").append(name).append("-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace tarvex_test
