#include "platform/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/codepage.h"
#include "platform/unique_fd.h"

namespace platform::registry {
namespace {

// Entries in a key's folder: subkeys are folders "k-<name>", values are files
// "v-<name>". The prefixes keep a subkey and a value of the same name apart, and
// keep both apart from the hidden temporary files of atomic replacement.
constexpr std::string_view kKeyPrefix = "k-";
constexpr std::string_view kValuePrefix = "v-";
constexpr std::size_t kMaxEntryName = 255;  // NAME_MAX of Linux file systems

// A value file: the magic "TXR1", the type and the data size as little-endian
// 32-bit numbers, then the data. The size must account for the file exactly.
constexpr std::array<std::uint8_t, 4> kMagic = {'T', 'X', 'R', '1'};
constexpr std::size_t kHeaderSize = 12;

std::filesystem::path HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  // No usable HOME (as for some services): ask the password database.
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384, '\0');
  passwd entry;
  passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
      result->pw_dir == nullptr || result->pw_dir[0] != '/') {
    return {};
  }
  return result->pw_dir;
}

// Folds ASCII letters to lower case and escapes every byte except a-z, 0-9, "_",
// "-" and the bytes of non-ASCII UTF-8 sequences as "%XX". Since "%" and "." are
// escaped too, the result is never "." or "..", holds no "/" or NUL, and different
// folded names give different results.
std::string EscapeName(std::string_view utf8_name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (const char c : utf8_name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 'A' && byte <= 'Z') {
      escaped.push_back(static_cast<char>(byte - 'A' + 'a'));
    } else if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '_' || byte == '-' ||
               byte >= 0x80) {
      escaped.push_back(c);
    } else {
      escaped.push_back('%');
      escaped.push_back(kHex[byte >> 4]);
      escaped.push_back(kHex[byte & 0x0F]);
    }
  }
  return escaped;
}

// The entry name for a key or value name, or nothing when the name is refused.
std::optional<std::string> EntryName(std::string_view prefix, std::wstring_view name) {
  const std::string utf8 = WideToUtf8(name);
  if (utf8.empty() && !name.empty()) return std::nullopt;  // not valid Unicode
  std::string entry = std::string(prefix) + EscapeName(utf8);
  if (entry.size() > kMaxEntryName) return std::nullopt;
  return entry;
}

// The key's folder names from the root down, or nothing when the path is refused.
std::optional<std::vector<std::string>> KeyEntries(std::wstring_view key_path) {
  if (key_path.empty()) return std::nullopt;
  std::vector<std::string> entries;
  for (;;) {
    const std::size_t separator = key_path.find(L'\\');
    const std::wstring_view component = key_path.substr(0, separator);
    if (component.empty()) return std::nullopt;
    std::optional<std::string> entry = EntryName(kKeyPrefix, component);
    if (!entry) return std::nullopt;
    entries.push_back(std::move(*entry));
    if (separator == std::wstring_view::npos) return entries;
    key_path.remove_prefix(separator + 1);
  }
}

std::optional<std::filesystem::path> KeyFolder(std::wstring_view key_path) {
  const std::filesystem::path root = RootFolder();
  if (root.empty()) return std::nullopt;
  const std::optional<std::vector<std::string>> entries = KeyEntries(key_path);
  if (!entries) return std::nullopt;
  std::filesystem::path folder = root;
  for (const std::string& entry : *entries) folder /= entry;
  return folder;
}

bool IsFolder(const std::filesystem::path& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// mkdir that accepts a folder already there (made by us or by a racing caller).
bool MakeFolder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  return errno == EEXIST && IsFolder(path);
}

// The path of an existing key's value file, or nothing when the key is missing or
// a name is refused.
std::optional<std::filesystem::path> ValueFile(std::wstring_view key_path, std::wstring_view value_name) {
  const std::optional<std::filesystem::path> folder = KeyFolder(key_path);
  if (!folder || !IsFolder(*folder)) return std::nullopt;
  const std::optional<std::string> entry = EntryName(kValuePrefix, value_name);
  if (!entry) return std::nullopt;
  return *folder / *entry;
}

void PutUint32(std::string& out, std::uint32_t number) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(number >> shift));
}

std::uint32_t GetUint32(const std::string& in, std::size_t offset) {
  std::uint32_t number = 0;
  for (int i = 3; i >= 0; --i) {
    number = (number << 8) | static_cast<unsigned char>(in[offset + static_cast<std::size_t>(i)]);
  }
  return number;
}

// Reads a regular file whole; nothing for anything else or on a read error. Files
// larger than any valid value are not read.
std::optional<std::string> ReadValueFile(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat status;
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const auto expected_size = static_cast<std::uint64_t>(status.st_size);
  if (expected_size > kHeaderSize + std::uint64_t{std::numeric_limits<std::uint32_t>::max()}) {
    return std::nullopt;
  }
  std::string content(static_cast<std::size_t>(expected_size), '\0');
  std::size_t have = 0;
  while (have < content.size()) {
    const ssize_t got = ::read(fd.get(), content.data() + have, content.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;  // an error, or the file shrank under us
    have += static_cast<std::size_t>(got);
  }
  return content;
}

}  // namespace

std::filesystem::path RootFolder() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  // The XDG rules: an empty or relative XDG_CONFIG_HOME is ignored.
  if (config_home != nullptr && config_home[0] == '/') {
    return std::filesystem::path(config_home) / "tarvex-registry";
  }
  const std::filesystem::path home = HomeFolder();
  if (home.empty()) return {};
  return home / ".config" / "tarvex-registry";
}

bool CreateKey(std::wstring_view key_path) {
  const std::filesystem::path root = RootFolder();
  if (root.empty()) return false;
  const std::optional<std::vector<std::string>> entries = KeyEntries(key_path);
  if (!entries) return false;
  std::error_code error;
  std::filesystem::create_directories(root.parent_path(), error);
  if (!MakeFolder(root)) return false;
  std::filesystem::path folder = root;
  for (const std::string& entry : *entries) {
    folder /= entry;
    if (!MakeFolder(folder)) return false;
  }
  return true;
}

bool KeyExists(std::wstring_view key_path) {
  const std::optional<std::filesystem::path> folder = KeyFolder(key_path);
  return folder && IsFolder(*folder);
}

bool SetValue(std::wstring_view key_path, std::wstring_view value_name, ValueType type,
              std::span<const std::uint8_t> data) {
  if (data.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  const std::optional<std::filesystem::path> file = ValueFile(key_path, value_name);
  if (!file) return false;
  std::string content(kMagic.begin(), kMagic.end());
  content.reserve(kHeaderSize + data.size());
  PutUint32(content, static_cast<std::uint32_t>(type));
  PutUint32(content, static_cast<std::uint32_t>(data.size()));
  content.append(data.begin(), data.end());
  return ReplaceFileAtomically(*file, content, 0600);
}

std::optional<Value> QueryValue(std::wstring_view key_path, std::wstring_view value_name) {
  const std::optional<std::filesystem::path> file = ValueFile(key_path, value_name);
  if (!file) return std::nullopt;
  const std::optional<std::string> content = ReadValueFile(*file);
  if (!content || content->size() < kHeaderSize) return std::nullopt;
  if (!std::equal(kMagic.begin(), kMagic.end(), content->begin())) return std::nullopt;
  const std::uint32_t size = GetUint32(*content, 8);
  if (content->size() - kHeaderSize != size) return std::nullopt;
  Value value;
  value.type = static_cast<ValueType>(GetUint32(*content, 4));
  value.data.assign(content->begin() + kHeaderSize, content->end());
  return value;
}

bool DeleteValue(std::wstring_view key_path, std::wstring_view value_name) {
  const std::optional<std::filesystem::path> file = ValueFile(key_path, value_name);
  if (!file) return false;
  struct stat status;
  if (::lstat(file->c_str(), &status) != 0 || S_ISDIR(status.st_mode)) return false;
  return ::unlink(file->c_str()) == 0;
}

}  // namespace platform::registry
