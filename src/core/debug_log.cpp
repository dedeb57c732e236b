#include "src/core/debug_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>

#include "platform/codepage.h"
#include "platform/debug_output.h"

namespace Utils {
namespace {

struct FreeDeleter {
  void operator()(wchar_t* text) const { std::free(text); }
};

// Code points that UTF-8 cannot carry (surrogates, values past U+10FFFF) would make
// the whole line unconvertible; they are shown as U+FFFD instead.
std::wstring ReplaceUnencodable(std::wstring_view text) {
  std::wstring clean(text);
  for (auto& c : clean) {
    const auto value = static_cast<std::uint32_t>(c);
    if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) c = L'\uFFFD';
  }
  return clean;
}

// The caller may read errno right after logging (a failure code it is about to
// report); nothing the log does may change it.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

 private:
  int saved_;
};

}  // namespace

void DebugLog(const wchar_t* format, ...) {
  const ErrnoKeeper keep_errno;
  // A wide memory stream formats in one pass into a buffer that grows as needed; it
  // is the one heap allocation of the line.
  wchar_t* raw_buffer = nullptr;
  std::size_t length = 0;
  std::FILE* stream = ::open_wmemstream(&raw_buffer, &length);
  if (stream == nullptr) return;
  std::va_list arguments;
  va_start(arguments, format);
  std::vfwprintf(stream, format, arguments);  // a formatting error keeps what was written
  va_end(arguments);
  const bool closed = std::fclose(stream) == 0;
  std::unique_ptr<wchar_t, FreeDeleter> buffer(raw_buffer);
  if (!closed || !buffer) return;

  std::string line = platform::WideToUtf8(std::wstring_view(buffer.get(), length));
  if (line.empty() && length != 0) line = platform::WideToUtf8(ReplaceUnencodable({buffer.get(), length}));
  platform::OutputDebugText(line);
}

namespace trace_detail {

std::string QualifiedFunctionNameOf(std::string_view pretty) {
  const NameParts parts = FindNameParts(pretty);
  return std::string(pretty.substr(parts.name_begin, parts.name_end - parts.name_begin)) +
         std::string(pretty.substr(parts.tail_begin, parts.tail_end - parts.tail_begin));
}

}  // namespace trace_detail
}  // namespace Utils
