// The diagnostic trace: one line per log point on the debug-output channel.
//
// A line is a fixed 62-character prefix followed by the caller's message:
//   <P%05d><T%05d><%04d-%02d-%02d %02d:%02d:%02d.%03d>(%s)<%04d>: message
// with the process id, the thread id, the local time, the qualified name of the
// logging function and the source line. There is no log file, no level and no switch.
//
// Writing a log point:
//   DEBUG_LOG(L"DL_TYPE=%d\r\n", type);
//   DEBUG_LOG(L"Download File real url %ls\r\n", url.c_str());
// The message format must be a wide string literal and carries its own "\r\n".
// Dynamic data (URLs, paths, error texts) is always an argument, never part of the
// format, so a "%" inside the data is printed as it is. Placeholders follow glibc's
// wide printf: "%ls" takes a wide string, "%s" a narrow one (the function name in
// the prefix is narrow, which keeps the prefix format exactly as documented).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/thread_info.h"

namespace Utils {

// Formats one line with the wide printf `format` and its arguments and sends it to
// the debug-output channel. Never fails visibly: a line that cannot be formatted or
// allocated is dropped, and logging never changes the caller's behaviour. Any thread
// may call; lines of different threads never mix.
void DebugLog(const wchar_t* format, ...);

namespace trace_detail {

// Where the qualified function name sits inside a __PRETTY_FUNCTION__ text: the
// return type, the parameter list, qualifiers and "[with ...]" are left out; a
// lambda keeps its enclosing function's name followed by GCC's "::<lambda(...)>".
struct NameParts {
  std::size_t name_begin = 0;
  std::size_t name_end = 0;
  std::size_t tail_begin = 0;  // "::<lambda...>" after the parameter list, if any
  std::size_t tail_end = 0;
};

constexpr bool IsOperatorSymbol(char c) {
  return std::string_view("<>=!+-*/%^&|~[],").find(c) != std::string_view::npos;
}

constexpr NameParts FindNameParts(std::string_view pretty) {
  if (const auto with = pretty.find(" [with "); with != std::string_view::npos) pretty = pretty.substr(0, with);

  // The parameter list opens at the first "(" outside template arguments that is
  // not part of an operator's name.
  std::size_t open = std::string_view::npos;
  std::size_t operator_begin = std::string_view::npos;
  int depth = 0;
  for (std::size_t i = 0; i < pretty.size(); ++i) {
    const bool at_token_start = i == 0 || pretty[i - 1] == ':' || pretty[i - 1] == ' ';
    if (depth == 0 && at_token_start && pretty.substr(i, 8) == "operator" &&
        (i + 8 == pretty.size() || pretty[i + 8] == '(' || pretty[i + 8] == ' ' || IsOperatorSymbol(pretty[i + 8]))) {
      operator_begin = i;
      i += 8;
      if (pretty.substr(i, 2) == "()") {
        i += 1;
      } else {
        while (i < pretty.size() && IsOperatorSymbol(pretty[i])) ++i;
        --i;
      }
      continue;
    }
    const char c = pretty[i];
    if (c == '<')
      ++depth;
    else if (c == '>' && depth > 0)
      --depth;
    else if (c == '(' && depth == 0) {
      open = i;
      break;
    }
  }
  if (open == std::string_view::npos) return {0, pretty.size(), pretty.size(), pretty.size()};

  // The name starts after the last blank outside template arguments before it (the
  // end of the return type); an operator's own blank ("operator bool") is skipped.
  const std::size_t search_end = operator_begin != std::string_view::npos ? operator_begin : open;
  std::size_t begin = 0;
  depth = 0;
  for (std::size_t i = search_end; i > 0; --i) {
    const char c = pretty[i - 1];
    if (c == '>')
      ++depth;
    else if (c == '<' && depth > 0)
      --depth;
    else if (c == ' ' && depth == 0) {
      begin = i;
      break;
    }
  }

  // Skip the parameter list; what follows "::" belongs to a lambda or local class.
  std::size_t close = open;
  for (int parens = 0; close < pretty.size(); ++close) {
    if (pretty[close] == '(')
      ++parens;
    else if (pretty[close] == ')' && --parens == 0)
      break;
  }
  std::size_t tail_begin = pretty.size(), tail_end = pretty.size();
  if (close + 3 <= pretty.size() && pretty.substr(close + 1, 2) == "::") tail_begin = close + 1;
  return {begin, open, tail_begin, tail_end};
}

// The qualified name as a NUL-terminated array of the same size as the input.
template <std::size_t N>
constexpr std::array<char, N> QualifiedFunctionName(const char (&pretty)[N]) {
  const std::string_view text(pretty, N - 1);
  const NameParts parts = FindNameParts(text);
  std::array<char, N> name{};
  std::size_t out = 0;
  for (std::size_t i = parts.name_begin; i < parts.name_end; ++i) name[out++] = text[i];
  for (std::size_t i = parts.tail_begin; i < parts.tail_end; ++i) name[out++] = text[i];
  return name;
}

// The same at run time, for tests and tools.
std::string QualifiedFunctionNameOf(std::string_view pretty);

}  // namespace trace_detail
}  // namespace Utils

#define DEBUG_LOG(message_format, ...)                                                                                \
  do {                                                                                                                \
    static constexpr auto tarvex_log_function_ =                                                                      \
        ::Utils::trace_detail::QualifiedFunctionName<sizeof(__PRETTY_FUNCTION__)>(__PRETTY_FUNCTION__);               \
    const ::platform::LocalTime tarvex_log_time_ = ::platform::GetLocalTime();                                        \
    ::Utils::DebugLog(L"<P%05d><T%05d><%04d-%02d-%02d %02d:%02d:%02d.%03d>(%s)<%04d>: " message_format,               \
                      static_cast<int>(::platform::CurrentProcessId()),                                               \
                      static_cast<int>(::platform::CurrentThreadId()), tarvex_log_time_.year, tarvex_log_time_.month, \
                      tarvex_log_time_.day, tarvex_log_time_.hour, tarvex_log_time_.minute, tarvex_log_time_.second,  \
                      tarvex_log_time_.milliseconds, tarvex_log_function_.data(),                                     \
                      static_cast<int>(__LINE__) __VA_OPT__(, ) __VA_ARGS__);                                         \
  } while (false)
