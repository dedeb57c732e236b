/*
 * Parses the layout dialect's attribute values; an empty optional means the text did not parse.
 * Scalars are trimmed and read whole with std::from_chars. Number lists hand each number to
 * ParseInt, and pairs and edges are number lists of fixed length. Image descriptions and attribute
 * lists share ScanPairs. Their callers report its missing-quote flag and leftover text through
 * ReportProblem, or through ReportProblemOnce, which remembers keys process-wide behind a mutex.
 */
#include "skinui/markup/attributes.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <set>

#include "platform/debug_output.h"

namespace SkinUI {
namespace {

// Strips any std::isspace character, tabs and line breaks too; the cast keeps bytes above 127
// valid arguments.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::optional<Color> ParseColor(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // Only six or eight digits pass, so the value always fits 32 bits; from_chars takes no sign for
  // an unsigned value, so a '+' or '-' makes it fail.
  if (text.size() != 8 && text.size() != 6) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (text.size() == 6) value |= 0xFF000000u;
  return value;
}

std::optional<bool> ParseBool(std::string_view text) {
  std::string lower = AsciiLower(Trim(text));
  if (lower == "true") return true;
  if (lower == "false") return false;
  return std::nullopt;
}

std::optional<int> ParseInt(std::string_view text) {
  text = Trim(text);
  // from_chars accepts '-' but not '+'; a value beyond int is out of range and gives nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::vector<int>> ParseIntList(std::string_view text, std::size_t count) {
  std::vector<int> numbers;
  std::size_t pos = 0;
  while (true) {
    // One number: blanks, an optional sign, digits.
    while (pos < text.size() && text[pos] == ' ') ++pos;
    std::size_t start = pos;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) ++pos;
    while (pos < text.size() && IsDigit(text[pos])) ++pos;
    // A slice with no digits (empty or a lone sign) fails here, so "2,,3" and an empty text give
    // nothing for any count.
    std::optional<int> number = ParseInt(text.substr(start, pos - start));
    if (!number) return std::nullopt;
    numbers.push_back(*number);
    // Then the separator: one character, which may be a blank among blanks.
    std::size_t after_blanks = pos;
    while (after_blanks < text.size() && text[after_blanks] == ' ') ++after_blanks;
    if (after_blanks == text.size()) break;
    char next = text[after_blanks];
    // Blanks followed by the start of a number are themselves the separator; otherwise the first
    // non-blank character is, whatever it is. Example "2 ,3": after 2 the blank leads to ',',
    // which becomes the separator, and 3 is read next.
    if (after_blanks > pos && (IsDigit(next) || next == '-' || next == '+')) {
      pos = after_blanks;
      continue;
    }
    pos = after_blanks + 1;
    if (pos >= text.size()) return std::nullopt;  // a separator with nothing after it
  }
  // The count is checked only after the whole text is read, so extra numbers fail just as missing
  // ones do.
  if (numbers.size() != count) return std::nullopt;
  return numbers;
}

std::optional<std::pair<int, int>> ParseIntPair(std::string_view text) {
  auto numbers = ParseIntList(text, 2);
  if (!numbers) return std::nullopt;
  return std::make_pair((*numbers)[0], (*numbers)[1]);
}

std::optional<Edges> ParseEdges(std::string_view text) {
  auto numbers = ParseIntList(text, 4);
  if (!numbers) return std::nullopt;
  return Edges{(*numbers)[0], (*numbers)[1], (*numbers)[2], (*numbers)[3]};
}

namespace {

// Splits key='value' pairs (either quote). `lenient_tail` collects what cannot be read
// as a pair; a missing closing quote takes the rest of the text as the value.
struct PairScan {
  std::vector<std::pair<std::string, std::string>> pairs;
  bool missing_quote = false;
  // Trimmed text from the first key lacking '=' or an opening quote, up to the end; scanning stops
  // there.
  std::string leftover;
};

PairScan ScanPairs(std::string_view text) {
  PairScan scan;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos >= text.size()) break;
    std::size_t key_start = pos;
    while (pos < text.size() && text[pos] != '=' && !std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    std::string_view key = text.substr(key_start, pos - key_start);
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos >= text.size() || text[pos] != '=') {
      scan.leftover = std::string(Trim(text.substr(key_start)));
      break;
    }
    ++pos;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos >= text.size() || (text[pos] != '\'' && text[pos] != '"')) {
      scan.leftover = std::string(Trim(text.substr(key_start)));
      break;
    }
    char quote = text[pos++];
    // The value ends at the next quote of the same kind, so the other quote may appear inside it;
    // the value is not trimmed.
    std::size_t close = text.find(quote, pos);
    if (close == std::string_view::npos) {
      scan.missing_quote = true;
      scan.pairs.emplace_back(AsciiLower(key), std::string(Trim(text.substr(pos))));
      break;
    }
    scan.pairs.emplace_back(AsciiLower(key), std::string(text.substr(pos, close - pos)));
    pos = close + 1;
  }
  return scan;
}

std::string Where(std::string_view context) { return context.empty() ? std::string() : std::string(context) + ": "; }

}  // namespace

std::optional<ImageDesc> ParseImageDesc(std::string_view text, std::string_view context) {
  std::string_view trimmed = Trim(text);
  ImageDesc desc;
  if (trimmed.empty()) return std::nullopt;
  // A bare name that contains '=' is read as pairs, not as a file name.
  if (trimmed.find('=') == std::string_view::npos) {
    desc.file = std::string(trimmed);
    return desc;
  }
  PairScan scan = ScanPairs(trimmed);
  if (scan.missing_quote) {
    ReportProblem(Where(context) + "image description lacks a closing quote, read to its end: " + std::string(trimmed));
  }
  if (!scan.leftover.empty()) {
    ReportProblem(Where(context) + "text after the image description ignored: " + scan.leftover);
  }
  // A repeated key keeps its last value; any value that fails to parse makes the whole description
  // give nothing.
  for (const auto& [key, value] : scan.pairs) {
    if (key == "file") {
      desc.file = value;
    } else if (key == "source" || key == "dest" || key == "corner") {
      std::optional<Edges> edges = ParseEdges(value);
      if (!edges) return std::nullopt;
      if (key == "source")
        desc.source = *edges;
      else if (key == "dest")
        desc.dest = *edges;
      else
        desc.corner = *edges;
    } else if (key == "mask") {
      std::optional<Color> mask = ParseColor(value);
      if (!mask) return std::nullopt;
      desc.mask = *mask;
    } else if (key == "fade") {
      std::optional<int> fade = ParseInt(value);
      if (!fade || *fade < 0 || *fade > 255) return std::nullopt;
      desc.fade = *fade;
    } else if (key == "hole") {
      std::optional<bool> hole = ParseBool(value);
      if (!hole) return std::nullopt;
      desc.hole = *hole;
    } else {
      // The once-key is the key name alone, so each unknown key is reported for its first context
      // only.
      ReportProblemOnce("image key " + key, Where(context) + "unknown image key ignored: " + key);
    }
  }
  if (desc.file.empty()) return std::nullopt;
  return desc;
}

std::vector<std::pair<std::string, std::string>> ParseAttributeList(std::string_view text, std::string_view context) {
  PairScan scan = ScanPairs(text);
  if (scan.missing_quote) ReportProblem(Where(context) + "attribute list lacks a closing quote");
  if (!scan.leftover.empty()) ReportProblem(Where(context) + "attribute list text ignored: " + scan.leftover);
  // The pairs are returned even after a missing quote; the last pair then holds the trimmed rest
  // of the text.
  return scan.pairs;
}

void ReportProblem(std::string_view message) {
  // The debug channel gets the line with "\r\n"; standard error gets it without those two bytes,
  // ended by a single '\n'.
  std::string line = "SkinUI: " + std::string(message) + "\r\n";
  platform::OutputDebugText(line);
  std::fwrite(line.data(), 1, line.size() - 2, stderr);
  std::fputc('\n', stderr);
}

void ReportProblemOnce(std::string_view key, std::string_view message) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>> seen;
  {
    std::lock_guard lock(mutex);
    // Only the set is guarded: a repeated key returns at once, and the report is written after the
    // lock is released.
    if (!seen.emplace(key).second) return;
  }
  ReportProblem(message);
}

}  // namespace SkinUI
