/*
 * ReadFile copies the whole stream through istreambuf_iterator, so a file that cannot be opened
 * yields an empty string.
 */
#include "testing/files.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tarvex_test {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // close sets failbit when the final flush fails, so the check after it covers the buffered bytes
  // too.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tarvex_test
