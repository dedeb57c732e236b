#include "platform/profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/codepage.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kBlanks = " \t";

// Serialises every read-modify-replace cycle in the process, so that two threads
// writing keys of the same file never both start from the same old content.
std::mutex& WriteMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// Valid UTF-8 without NUL bytes: the text a profile line may hold.
bool IsCleanUtf8(std::string_view text) {
  bool ascii = true;
  for (const char c : text) {
    if (c == '\0') return false;
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  }
  return ascii || !Utf8ToWide(text).empty();
}

bool ContainsAny(std::string_view text, std::string_view characters) {
  return text.find_first_of(characters) != std::string_view::npos;
}

// The longest prefix of `text` of at most `max_bytes` bytes that does not end
// inside a UTF-8 sequence.
std::string_view CutUtf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

enum class LineKind { kBlank, kComment, kSection, kKey, kOther };

// One line of the file, as views into the file's content.
struct Line {
  std::string_view text;    // without its line ending
  std::string_view ending;  // "\n", "\r\n", or empty on a last line without one
  LineKind kind = LineKind::kOther;
  bool matchable = true;   // false for a line that is not clean UTF-8
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key value, trimmed and unquoted
};

Line ClassifyLine(std::string_view text, std::string_view ending) {
  Line line;
  line.text = text;
  line.ending = ending;
  const std::string_view trimmed = Trim(text);
  line.matchable = IsCleanUtf8(text);
  if (trimmed.empty()) {
    line.kind = LineKind::kBlank;
  } else if (trimmed.front() == '[') {
    // Kept as a section even when unmatchable, so that it still ends the section
    // before it.
    line.kind = LineKind::kSection;
    const std::string_view inside = trimmed.substr(1);
    line.name = Trim(inside.substr(0, inside.find(']')));
  } else if (!line.matchable) {
    line.kind = LineKind::kOther;
  } else if (trimmed.front() == ';') {
    line.kind = LineKind::kComment;
  } else if (const std::size_t equals = trimmed.find('='); equals != std::string_view::npos) {
    line.kind = LineKind::kKey;
    line.name = Trim(trimmed.substr(0, equals));
    std::string_view value = Trim(trimmed.substr(equals + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    line.value = value;
  }
  return line;
}

// The file's content split into classified lines. The views point into `content`,
// which must outlive the result; a leading byte-order mark is not part of any line.
std::vector<Line> ParseLines(std::string_view content) {
  if (content.starts_with(kUtf8Bom)) content.remove_prefix(kUtf8Bom.size());
  std::vector<Line> lines;
  while (!content.empty()) {
    const std::size_t newline = content.find('\n');
    std::string_view text = content.substr(0, newline);
    std::string_view ending;
    if (newline == std::string_view::npos) {
      content = {};
    } else {
      ending = content.substr(newline, 1);
      if (text.ends_with('\r')) {
        text.remove_suffix(1);
        ending = content.substr(newline - 1, 2);
      }
      content.remove_prefix(newline + 1);
    }
    lines.push_back(ClassifyLine(text, ending));
  }
  return lines;
}

// Where a key lives in the parsed lines.
struct KeyLocation {
  std::optional<std::size_t> section;  // the first section of the name
  std::optional<std::size_t> key;      // the first key of the name in it
  std::size_t last_content = 0;        // its last line that is not blank or comment
};

KeyLocation Locate(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
  KeyLocation location;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (line.kind == LineKind::kSection) {
      if (location.section) break;  // the first section of the name has ended
      if (line.matchable && EqualsIgnoringAsciiCase(line.name, section)) {
        location.section = i;
        location.last_content = i;
      }
      continue;
    }
    if (!location.section) continue;
    if (line.kind != LineKind::kBlank && line.kind != LineKind::kComment) {
      location.last_content = i;
    }
    if (!location.key && line.kind == LineKind::kKey && EqualsIgnoringAsciiCase(line.name, key)) {
      location.key = i;
    }
  }
  return location;
}

enum class ReadStatus { kRead, kMissing, kFailed };

// Reads the whole file when it is a regular file. kMissing when nothing exists at
// the path; kFailed for a folder, a device or a read error.
ReadStatus ReadWholeFile(const std::filesystem::path& path, std::string& content) {
  content.clear();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno == ENOENT ? ReadStatus::kMissing : ReadStatus::kFailed;
  struct stat status;
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return ReadStatus::kFailed;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0) return ReadStatus::kRead;
    if (got < 0) {
      if (errno == EINTR) continue;
      return ReadStatus::kFailed;
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

// The value of section/key, or nothing. Names are UTF-8 and already trimmed.
std::optional<std::string> FindValue(const std::filesystem::path& path, std::string_view section,
                                     std::string_view key) {
  if (section.empty() || key.empty()) return std::nullopt;
  std::string content;
  if (ReadWholeFile(path, content) != ReadStatus::kRead) return std::nullopt;
  const std::vector<Line> lines = ParseLines(content);
  const KeyLocation location = Locate(lines, section, key);
  if (!location.key) return std::nullopt;
  return std::string(lines[*location.key].value);
}

// GetPrivateProfileInt's reading of a value (see the header).
int ParseProfileInt(std::string_view text, int default_value) {
  if (text.empty()) return default_value;
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<int>::max()} + 1;
  std::int64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > kLimit) return 0;
  }
  const std::int64_t number = negative ? -magnitude : magnitude;
  if (number > std::numeric_limits<int>::max()) return 0;
  return static_cast<int>(number);
}

bool IsAcceptableForWriting(std::string_view section, std::string_view key, std::string_view value) {
  using namespace std::string_view_literals;
  constexpr std::string_view kLineBreaksAndNul = "\r\n\0"sv;
  if (section.empty() || key.empty()) return false;
  if (ContainsAny(section, kLineBreaksAndNul) || ContainsAny(key, kLineBreaksAndNul) ||
      ContainsAny(value, kLineBreaksAndNul)) {
    return false;
  }
  if (section.find(']') != std::string_view::npos) return false;
  if (key.find('=') != std::string_view::npos || key.front() == ';' || key.front() == '[') {
    return false;
  }
  return IsCleanUtf8(section) && IsCleanUtf8(key) && IsCleanUtf8(value);
}

// The new content with section/key set to value (names trimmed, all checked).
std::string ApplyWrite(std::string_view content, std::string_view section, std::string_view key,
                       std::string_view value) {
  const std::vector<Line> lines = ParseLines(content);
  const std::string_view eol = (!lines.empty() && !lines.front().ending.empty()) ? lines.front().ending : "\n";
  const std::string key_line = std::string(key) + "=" + std::string(value);
  const KeyLocation location = Locate(lines, section, key);

  std::string output;
  output.reserve(content.size() + key_line.size() + section.size() + 8);
  if (content.starts_with(kUtf8Bom)) output += kUtf8Bom;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (location.key && i == *location.key) {
      output += key_line;
      output += line.ending;
      continue;
    }
    output += line.text;
    const bool insert_after = location.section && !location.key && i == location.last_content;
    const bool is_last = i + 1 == lines.size();
    // A line that gets a new line after it needs an ending even when it was the
    // file's unterminated last line.
    if (line.ending.empty() && (insert_after || (is_last && !location.section))) {
      output += eol;
    } else {
      output += line.ending;
    }
    if (insert_after) {
      output += key_line;
      output += eol;
    }
  }
  if (!location.section) {
    if (!lines.empty() && lines.back().kind != LineKind::kBlank) output += eol;
    output += "[";
    output += section;
    output += "]";
    output += eol;
    output += key_line;
    output += eol;
  }
  return output;
}

std::optional<std::string> ToUtf8(std::wstring_view text) {
  std::string utf8 = WideToUtf8(text);
  if (utf8.empty() && !text.empty()) return std::nullopt;
  return utf8;
}

}  // namespace

ProfileFile::ProfileFile(std::filesystem::path path) : path_(std::move(path)) {}

bool ProfileFile::Exists() const {
  struct stat status;
  return ::stat(path_.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::wstring ProfileFile::GetString(std::wstring_view section, std::wstring_view key, std::wstring_view default_value,
                                    std::size_t buffer_chars) const {
  if (buffer_chars == 0) return {};
  const std::size_t max_chars = buffer_chars - 1;
  const std::optional<std::string> section_utf8 = ToUtf8(section);
  const std::optional<std::string> key_utf8 = ToUtf8(key);
  std::optional<std::string> value;
  if (section_utf8 && key_utf8) value = FindValue(path_, Trim(*section_utf8), Trim(*key_utf8));
  // Every matchable line is clean UTF-8, so the conversion of a found value holds.
  std::wstring result = value ? Utf8ToWide(*value) : std::wstring(default_value);
  if (result.size() > max_chars) result.resize(max_chars);
  return result;
}

std::string ProfileFile::GetStringA(std::string_view section, std::string_view key, std::string_view default_value,
                                    std::size_t buffer_bytes) const {
  if (buffer_bytes == 0) return {};
  const std::optional<std::string> value = FindValue(path_, Trim(section), Trim(key));
  return std::string(CutUtf8(value ? std::string_view(*value) : default_value, buffer_bytes - 1));
}

int ProfileFile::GetInt(std::wstring_view section, std::wstring_view key, int default_value) const {
  const std::optional<std::string> section_utf8 = ToUtf8(section);
  const std::optional<std::string> key_utf8 = ToUtf8(key);
  if (!section_utf8 || !key_utf8) return default_value;
  return GetIntA(*section_utf8, *key_utf8, default_value);
}

int ProfileFile::GetIntA(std::string_view section, std::string_view key, int default_value) const {
  const std::optional<std::string> value = FindValue(path_, Trim(section), Trim(key));
  return value ? ParseProfileInt(*value, default_value) : default_value;
}

bool ProfileFile::WriteString(std::wstring_view section, std::wstring_view key, std::wstring_view value) {
  const std::optional<std::string> section_utf8 = ToUtf8(section);
  const std::optional<std::string> key_utf8 = ToUtf8(key);
  const std::optional<std::string> value_utf8 = ToUtf8(value);
  if (!section_utf8 || !key_utf8 || !value_utf8) return false;
  return WriteStringA(*section_utf8, *key_utf8, *value_utf8);
}

bool ProfileFile::WriteStringA(std::string_view section, std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  if (!IsAcceptableForWriting(section, key, value)) return false;

  const std::lock_guard<std::mutex> lock(WriteMutex());
  std::string content;
  if (ReadWholeFile(path_, content) == ReadStatus::kFailed) return false;
  return ReplaceFileAtomically(path_, ApplyWrite(content, section, key, value), 0666);
}

}  // namespace platform
