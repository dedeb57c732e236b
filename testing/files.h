// Whole-file reads and writes for tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvex_test {

// The bytes of `path`; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Replaces the content of `path` (its folder must exist) with `content`, byte for byte.
// Throws std::runtime_error when the file cannot be written, so that a test does not
// go on against a fixture that is not there.
void WriteFile(const std::filesystem::path& path, std::string_view content);

}  // namespace tarvex_test
