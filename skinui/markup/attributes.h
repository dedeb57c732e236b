// Attribute values of the layout dialect: colours, booleans, numbers, number lists,
// image descriptions and attribute lists, and the channel where problems with them
// are reported.
//
// Every parser is a pure function. A value that does not parse gives nothing
// (std::nullopt), and the caller keeps the attribute's default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace SkinUI {

// A colour as 0xAARRGGBB.
using Color = std::uint32_t;

// Left, top, right, bottom: rectangles in window coordinates, insets, corners.
struct Edges {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const Edges&) const = default;
  bool IsEmpty() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
};

// An image as a layout describes it: a bare file name, or
//   file='name' source='l,t,r,b' dest='l,t,r,b' corner='l,t,r,b' mask='#FFFF0000'
//   fade='128' hole='true'
// `source` picks a part of the file (default: all of it), `dest` a part of the
// control (default: all of it), `corner` the insets of a nine-slice drawing, `mask`
// a colour whose pixels become transparent, `fade` an opacity 0 to 255 and `hole`
// leaves the middle of a nine-slice drawing out.
struct ImageDesc {
  std::string file;  // as written; the skin source normalises it
  std::optional<Edges> source;
  std::optional<Edges> dest;
  Edges corner;
  std::optional<Color> mask;
  int fade = 255;
  bool hole = false;
  bool operator==(const ImageDesc&) const = default;
  bool IsEmpty() const { return file.empty(); }
};

// "#AARRGGBB" (alpha first). The "#" may be left out; six digits are an opaque colour
// (alpha FF). Anything else, including stray characters, gives nothing.
std::optional<Color> ParseColor(std::string_view text);

// "true" or "false", letters in any case. Anything else gives nothing.
std::optional<bool> ParseBool(std::string_view text);

// A decimal integer with an optional sign and surrounding blanks; nothing for any
// other character or a value outside int.
std::optional<int> ParseInt(std::string_view text);

// Exactly `count` decimal integers separated by one non-digit character each (",",
// " ", "|" ...), as "2,2,2,2". Blanks around numbers are allowed. Nothing when there
// are fewer or more numbers, or a number does not parse.
std::optional<std::vector<int>> ParseIntList(std::string_view text, std::size_t count);
// The same for two numbers (a size or a point) and four (edges).
std::optional<std::pair<int, int>> ParseIntPair(std::string_view text);
std::optional<Edges> ParseEdges(std::string_view text);

// An image description. The reader is lenient where layouts are known to be sloppy:
// a value whose closing quote is missing runs to the end of the text, and text left
// over after the last key is ignored; both are reported on the debug channel, naming
// `context` (file and line). Nothing when there is no file name or a key's value
// does not parse (that image attribute then keeps its default).
std::optional<ImageDesc> ParseImageDesc(std::string_view text, std::string_view context = {});

// An attribute list as a Default element carries it: name="value" pairs separated by
// blanks; values in double or single quotes. A missing closing quote ends the list
// (reported). Pairs in the order written.
std::vector<std::pair<std::string, std::string>> ParseAttributeList(std::string_view text,
                                                                    std::string_view context = {});

// Writes a problem with a layout or skin to the debug channel and to standard error,
// prefixed "SkinUI: ". Any thread.
void ReportProblem(std::string_view message);

// Like ReportProblem, but only the first time a given `key` is seen in this process
// (unknown attributes are reported once each).
void ReportProblemOnce(std::string_view key, std::string_view message);

// Lower-case ASCII copy (names of elements, attributes and skin entries are compared
// this way).
std::string AsciiLower(std::string_view text);

}  // namespace SkinUI
