/*
 * Splits a Windows command line into arguments, in wide and UTF-8 form, with one template per
 * step. SplitCommandLine cuts off the program name by its own rules and hands the rest to
 * SplitArgumentsInto, which applies the backslash and quote rules. SplitArguments skips the name
 * step and starts at position 0.
 */
#include "platform/command_line.h"

#include <cstddef>

namespace platform {
namespace {

template <typename Char>
bool IsBlank(Char c) {
  return c == Char(' ') || c == Char('\t');
}

template <typename Char>
std::size_t SkipBlanks(std::basic_string_view<Char> line, std::size_t position) {
  while (position < line.size() && IsBlank(line[position])) ++position;
  return position;
}

// Appends the arguments of `line` from `position` on, by the rules for every
// argument after the program name.
template <typename Char>
void SplitArgumentsInto(std::basic_string_view<Char> line, std::size_t position,
                        std::vector<std::basic_string<Char>>& arguments) {
  constexpr Char kQuote = Char('"');
  constexpr Char kBackslash = Char('\\');

  std::basic_string<Char> current;
  bool in_argument = false;  // a quote alone is enough to start an (empty) argument
  bool in_quotes = false;
  position = SkipBlanks(line, position);
  while (position < line.size()) {
    const Char c = line[position];
    // A blank outside quotes ends the argument; SkipBlanks then swallows the whole run, so "a  b"
    // gives two arguments with no empty one between them.
    if (IsBlank(c) && !in_quotes) {
      arguments.push_back(std::move(current));
      current.clear();
      in_argument = false;
      position = SkipBlanks(line, position);
      continue;
    }
    in_argument = true;
    if (c == kBackslash) {
      std::size_t run_end = position;
      while (run_end < line.size() && line[run_end] == kBackslash) ++run_end;
      const std::size_t count = run_end - position;
      // Example: three backslashes then a quote give one backslash and a literal quote; two
      // backslashes then a quote give one backslash, and the quote toggles the region.
      if (run_end < line.size() && line[run_end] == kQuote) {
        current.append(count / 2, kBackslash);
        if (count % 2 == 1) {
          current.push_back(kQuote);
          position = run_end + 1;
        } else {
          position = run_end;  // the quote is read as a delimiter on the next pass
        }
      } else {
        current.append(count, kBackslash);
        position = run_end;
      }
    } else if (c == kQuote) {
      // Inside a region, `""` gives one literal quote and the region stays open; outside one, each
      // quote only toggles.
      if (in_quotes && position + 1 < line.size() && line[position + 1] == kQuote) {
        current.push_back(kQuote);
        position += 2;
      } else {
        in_quotes = !in_quotes;
        ++position;
      }
    } else {
      current.push_back(c);
      ++position;
    }
  }
  // Separators were already flushed, so only a started token is pushed: all blanks gives nothing,
  // while `""` gives one empty argument.
  if (in_argument) arguments.push_back(std::move(current));
}

template <typename Char>
std::vector<std::basic_string<Char>> SplitCommandLine(std::basic_string_view<Char> line) {
  constexpr Char kQuote = Char('"');
  std::vector<std::basic_string<Char>> arguments;
  if (line.empty()) return arguments;

  std::size_t position = 0;
  // Example: for `"prog"x y` the closing quote is at 5, the name is "prog", and position 6 makes
  // "x" the next argument. With no closing quote, the name runs to the end of the line.
  if (line[0] == kQuote) {
    const std::size_t closing = line.find(kQuote, 1);
    const std::size_t end = closing == line.npos ? line.size() : closing;
    arguments.emplace_back(line.substr(1, end - 1));
    position = closing == line.npos ? line.size() : closing + 1;
  } else {
    std::size_t end = 0;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    arguments.emplace_back(line.substr(0, end));
    position = end;
  }
  SplitArgumentsInto(line, position, arguments);
  return arguments;
}

template <typename Char>
std::vector<std::basic_string<Char>> SplitArguments(std::basic_string_view<Char> parameters) {
  std::vector<std::basic_string<Char>> arguments;
  SplitArgumentsInto(parameters, 0, arguments);
  return arguments;
}

}  // namespace

std::vector<std::wstring> SplitWindowsCommandLine(std::wstring_view command_line) {
  return SplitCommandLine(command_line);
}

std::vector<std::string> SplitWindowsCommandLine(std::string_view utf8_command_line) {
  return SplitCommandLine(utf8_command_line);
}

std::vector<std::wstring> SplitWindowsArguments(std::wstring_view parameters) { return SplitArguments(parameters); }

std::vector<std::string> SplitWindowsArguments(std::string_view utf8_parameters) {
  return SplitArguments(utf8_parameters);
}

}  // namespace platform
