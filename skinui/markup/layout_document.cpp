/*
 * Turns layout XML into a LayoutElement tree with pugixml, recording each element's line through
 * LineOfOffset so that errors and later reports can name "file:line".
 */
#include "skinui/markup/layout_document.h"

#include <pugixml.hpp>

#include <algorithm>

#include "skinui/markup/attributes.h"

namespace SkinUI {

// A linear scan in attribute order, so with a repeated name the first one written wins; the
// argument must already be lower case because the stored names are.
const std::string* LayoutElement::Find(std::string_view lower_name) const {
  for (const auto& [attribute_name, value] : attributes) {
    if (attribute_name == lower_name) return &value;
  }
  return nullptr;
}

int LineOfOffset(std::string_view text, std::ptrdiff_t offset) {
  if (offset < 0) return 0;
  std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(offset), text.size());
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
}

namespace {

LayoutElement Convert(const pugi::xml_node& node, std::string_view text) {
  LayoutElement element;
  element.name = node.name();
  element.line = LineOfOffset(text, node.offset_debug());
  for (const pugi::xml_attribute& attribute : node.attributes()) {
    element.attributes.emplace_back(AsciiLower(attribute.name()), attribute.value());
  }
  for (const pugi::xml_node& child : node.children()) {
    // Only element nodes are kept; text, comments and other node kinds are dropped.
    if (child.type() == pugi::node_element) element.children.push_back(Convert(child, text));
  }
  return element;
}

}  // namespace

LayoutDocument ParseLayoutDocument(std::string_view xml, std::string_view file_name) {
  LayoutDocument document;
  pugi::xml_document xml_document;
  pugi::xml_parse_result result =
      xml_document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
  if (!result) {
    document.error =
        std::string(file_name) + ":" + std::to_string(LineOfOffset(xml, result.offset)) + ": " + result.description();
    return document;
  }
  pugi::xml_node root = xml_document.document_element();
  if (!root) {
    document.error = std::string(file_name) + ":1: no element";
    return document;
  }
  document.root = Convert(root, xml);
  document.ok = true;
  return document;
}

}  // namespace SkinUI
