// Reading a layout file: XML text into a plain tree of elements that keeps the line
// of every element, so later stages can name "file:line" in their reports.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace SkinUI {

struct LayoutElement {
  std::string name;  // as written
  int line = 0;      // 1-based line of the element's start tag
  // Attributes in the order written; names lower-cased, values as written.
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<LayoutElement> children;

  // The value of attribute `name` (lower case), or nullptr.
  const std::string* Find(std::string_view lower_name) const;
};

struct LayoutDocument {
  bool ok = false;
  std::string error;   // "file:line: description" when !ok
  LayoutElement root;  // the document element when ok
};

// Parses `xml` (UTF-8, as read from the skin). `file_name` only names the file in the
// error. Comments and processing instructions are skipped. A malformed document gives
// ok = false with the line of the fault; nothing of it is returned.
LayoutDocument ParseLayoutDocument(std::string_view xml, std::string_view file_name);

// The 1-based line that byte `offset` of `text` lies on.
int LineOfOffset(std::string_view text, std::ptrdiff_t offset);

}  // namespace SkinUI
