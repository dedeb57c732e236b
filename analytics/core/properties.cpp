/*
 * Implements the property model: typed entries live in a key-sorted map and all reach it through
 * one protected Put that inserts or replaces. Each typed put checks its input first and reports a
 * refusal on standard error instead of throwing. Rendering walks the map in key order and appends
 * each value's JSON form to one output string, recursing into nested objects. The free checks for
 * UTF-8, variable names and identifiers serve both the string puts and
 * PropertiesNode::ValidateProperties, which runs over a set that is already built.
 */
#include "analytics/core/properties.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <locale>
#include <sstream>

namespace analytics_core {
namespace {

// Limits are in bytes, not characters. The messages below spell out 100 and 255 themselves, so
// changing a limit here also means changing its message text.
constexpr std::size_t kMaxStringBytes = 8192;
constexpr std::size_t kMaxNameBytes = 100;
constexpr std::size_t kMaxIdentifierBytes = 255;

// Callers supply any line end themselves: CheckVariableName's messages carry none, while
// CheckIdentifier's and the put messages do.
void WriteError(const std::string& message) {
  std::cerr << message;
  std::cerr.flush();
}

bool InRange(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

// The length of the acceptable sequence starting at `at`, or 0 when none starts there.
std::size_t AcceptedSequenceLength(std::string_view bytes, std::size_t at) {
  // A read past the end yields 0, which lies outside every accepted range, so a cut-short sequence
  // is refused without reading out of bounds. For example, with E4 B8 at the end, byte(2) is 0 and
  // continuation(2) fails.
  const auto byte = [&](std::size_t offset) -> unsigned char {
    return at + offset < bytes.size() ? static_cast<unsigned char>(bytes[at + offset]) : 0;
  };
  const unsigned char first = byte(0);
  const auto continuation = [&](std::size_t offset) { return InRange(byte(offset), 0x80, 0xBF); };
  // Of the single bytes, only tab, LF, CR and printable ASCII pass. Other control bytes and 0x7F
  // return 0 here, and a lone 0x80–0xBF matches no branch below.
  if (first == 0x09 || first == 0x0A || first == 0x0D || InRange(first, 0x20, 0x7E)) return 1;
  // 0xC0 and 0xC1 are excluded as lead bytes because they could only begin overlong two-byte
  // forms.
  if (InRange(first, 0xC2, 0xDF)) return continuation(1) ? 2 : 0;
  // After E0, ED, F0 and F4 the second byte has a narrowed range, which excludes the overlong and
  // out-of-range forms. For example, E0 9F BF fails because 0x9F is below 0xA0.
  if (first == 0xE0) return InRange(byte(1), 0xA0, 0xBF) && continuation(2) ? 3 : 0;
  if (InRange(first, 0xE1, 0xEC) || first == 0xEE || first == 0xEF) return continuation(1) && continuation(2) ? 3 : 0;
  // A second byte of 0xA0 or above after ED would form a surrogate, so only 0x80–0x9F may follow.
  if (first == 0xED) return InRange(byte(1), 0x80, 0x9F) && continuation(2) ? 3 : 0;
  if (first == 0xF0) return InRange(byte(1), 0x90, 0xBF) && continuation(2) && continuation(3) ? 4 : 0;
  if (InRange(first, 0xF1, 0xF3)) return continuation(1) && continuation(2) && continuation(3) ? 4 : 0;
  if (first == 0xF4) return InRange(byte(1), 0x80, 0x8F) && continuation(2) && continuation(3) ? 4 : 0;
  // First bytes 0x80–0xC1 and 0xF5–0xFF reach this point and start no sequence.
  return 0;
}

// Escapes the quote, the backslash and five named control bytes; every other byte, UTF-8 sequences
// included, is copied unchanged.
void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
}

// printf's %g with 6 significant digits, as a default-configured stream writes it,
// independent of the global locale.
std::string NumberText(double value) {
  // The classic locale keeps '.' as the decimal point whatever the global locale is. With the
  // stream's default precision, 1234567.0 becomes 1.23457e+06 and 100.0 becomes 100.
  std::ostringstream stream;
  stream.imbue(std::locale::classic());
  stream << value;
  return stream.str();
}

std::string DateTimeText(std::int64_t seconds, std::int32_t milliseconds) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm local{};
  // The conversion uses the process's time zone (TZ), so the same seconds can render differently
  // on different hosts. On failure the zeroed fields print as 1900-01-00 00:00:00.
  if (::localtime_r(&time, &local) == nullptr) local = std::tm{};
  char text[64];
  // The quotes are part of the format, so the result is a complete JSON string. Milliseconds are
  // padded to three digits, so 42 prints as .042.
  std::snprintf(text, sizeof text, "\"%04d-%02d-%02d %02d:%02d:%02d.%03d\"", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(milliseconds));
  return text;
}

}  // namespace

bool IsAcceptableUtf8(std::string_view bytes) {
  // Steps by each accepted sequence's length, and the first zero length rejects the whole text;
  // empty text passes.
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = AcceptedSequenceLength(bytes, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

bool CheckVariableName(std::string_view label, std::string_view name) {
  // The size is in bytes. An empty name fails here, before the per-character loop.
  if (name.empty() || name.size() > kMaxNameBytes) {
    WriteError("The " + std::string(label) + " is empty or too long, max length is 100");
    return false;
  }
  const auto is_letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_';
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // A digit may appear anywhere except at position 0, so '_9' passes and '9a' fails. Any
    // non-ASCII byte, such as part of a UTF-8 letter, fails.
    if (!(is_letter(c) || (i > 0 && c >= '0' && c <= '9'))) {
      WriteError("The " + std::string(label) + " need to be a valid variable name.");
      return false;
    }
  }
  return true;
}

bool CheckIdentifier(std::string_view label, std::string_view id) {
  // Only the length is checked; 255 bytes of any content pass.
  if (id.empty()) {
    WriteError("The " + std::string(label) + " is empty.\n");
    return false;
  }
  if (id.size() > kMaxIdentifierBytes) {
    WriteError("The " + std::string(label) + " is too long, max length is 255.\n");
    return false;
  }
  return true;
}

namespace utils {

PropertyValue::PropertyValue() = default;
PropertyValue::~PropertyValue() = default;
PropertyValue::PropertyValue(PropertyValue&& other) noexcept = default;
PropertyValue& PropertyValue::operator=(PropertyValue&& other) noexcept = default;

// Copies member by member, except object, which is deep-copied into a new ObjectNode so that
// copies never share a nested node; a null object stays null.
PropertyValue::PropertyValue(const PropertyValue& other)
    : kind(other.kind),
      number(other.number),
      integer(other.integer),
      boolean(other.boolean),
      seconds(other.seconds),
      milliseconds(other.milliseconds),
      text(other.text),
      list(other.list),
      object(other.object ? std::make_unique<ObjectNode>(*other.object) : nullptr) {}

PropertyValue& PropertyValue::operator=(const PropertyValue& other) {
  if (this != &other) {
    // Copying first and then move-assigning means a throw during the copy leaves *this unchanged.
    PropertyValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void ObjectNode::Put(std::string_view key, PropertyValue value) {
  // The transparent comparator lets the lookup take a string_view, so only a new key needs a
  // std::string built.
  const auto found = entries_.find(key);
  if (found != entries_.end()) {
    // The whole PropertyValue is overwritten, kind included, so putting an integer over a string
    // leaves no text behind.
    found->second = std::move(value);
  } else {
    entries_.emplace(std::string(key), std::move(value));
  }
}

void ObjectNode::PutNumber(std::string_view key, double value) {
  // The check comes before any store, so a refused number leaves an earlier value under the key.
  if (!std::isfinite(value)) {
    WriteError("Number property '" + std::string(key) + "' is not a finite number, value: " + NumberText(value) + "\n");
    return;
  }
  PropertyValue entry;
  entry.kind = ValueKind::Number;
  entry.number = value;
  Put(key, std::move(entry));
}

void ObjectNode::PutInteger(std::string_view key, std::int64_t value) {
  PropertyValue entry;
  entry.kind = ValueKind::Integer;
  entry.integer = value;
  Put(key, std::move(entry));
}

bool ObjectNode::PutString(std::string_view key, std::string_view value) {
  // Length is tested before encoding, so a value that is both too long and not valid UTF-8 gets
  // the too-long message.
  if (value.size() > kMaxStringBytes) {
    WriteError("String property '" + std::string(key) + "' is too long, value: " + std::string(value) + "\n");
    return false;
  }
  if (!IsAcceptableUtf8(value)) {
    WriteError("String property '" + std::string(key) + "' is not valid UTF-8 string, value: " + std::string(value) +
               "\n");
    return false;
  }
  PropertyValue entry;
  entry.kind = ValueKind::String;
  entry.text = std::string(value);
  Put(key, std::move(entry));
  return true;
}

bool ObjectNode::PutString(std::string_view key, const char* value) {
  // The null test short-circuits, so no string_view is built from a null pointer and no message is
  // written.
  return value != nullptr && PutString(key, std::string_view(value));
}

void ObjectNode::PutBool(std::string_view key, bool value) {
  PropertyValue entry;
  entry.kind = ValueKind::Bool;
  entry.boolean = value;
  Put(key, std::move(entry));
}

void ObjectNode::PutList(std::string_view key, std::vector<std::string> values) {
  PropertyValue entry;
  entry.kind = ValueKind::List;
  entry.list = std::move(values);
  Put(key, std::move(entry));
}

void ObjectNode::PutDateTime(std::string_view key, std::int64_t seconds, std::int32_t milliseconds) {
  PropertyValue entry;
  entry.kind = ValueKind::DateTime;
  entry.seconds = seconds;
  entry.milliseconds = milliseconds;
  Put(key, std::move(entry));
}

void ObjectNode::PutObject(std::string_view key, const ObjectNode& value) {
  PropertyValue entry;
  entry.kind = ValueKind::Object;
  // Stores a copy, so later changes to the caller's node don't reach the stored one.
  entry.object = std::make_unique<ObjectNode>(value);
  Put(key, std::move(entry));
}

void ObjectNode::MergeFrom(const ObjectNode& other) {
  // Merging a node into itself would only put each entry over itself, so it returns at once.
  if (&other == this) return;
  // Put takes its value by value, so each entry is copied (deeply for nested objects) and other is
  // left as it was.
  for (const auto& [key, value] : other.entries_) Put(key, value);
}

const PropertyValue* ObjectNode::Find(std::string_view key) const {
  const auto found = entries_.find(key);
  return found == entries_.end() ? nullptr : &found->second;
}

bool ObjectNode::Remove(std::string_view key) {
  const auto found = entries_.find(key);
  if (found == entries_.end()) return false;
  entries_.erase(found);
  return true;
}

std::string ObjectNode::ToJsonText() const {
  std::string out;
  AppendJson(out);
  return out;
}

void ObjectNode::AppendJson(std::string& out) const {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : entries_) {
    // The first flag puts commas only between entries; an empty node renders as {}.
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out += key;
    out += "\":";
    switch (value.kind) {
      case ValueKind::Number: out += NumberText(value.number); break;
      case ValueKind::Integer: out += std::to_string(value.integer); break;
      case ValueKind::String: AppendJsonString(out, value.text); break;
      case ValueKind::List: {
        out.push_back('[');
        for (std::size_t i = 0; i < value.list.size(); ++i) {
          if (i > 0) out.push_back(',');
          AppendJsonString(out, value.list[i]);
        }
        out.push_back(']');
        break;
      }
      case ValueKind::DateTime: out += DateTimeText(value.seconds, value.milliseconds); break;
      case ValueKind::Bool: out += value.boolean ? "true" : "false"; break;
      case ValueKind::Object:
        // A null object pointer renders as an empty object, so the text stays well-formed.
        if (value.object)
          value.object->AppendJson(out);
        else
          out += "{}";
        break;
    }
  }
  out.push_back('}');
}

}  // namespace utils

// The body is empty, so a nested object put into a property set is dropped without a message, even
// when the call goes through an ObjectNode reference.
void PropertiesNode::PutObject(std::string_view, const utils::ObjectNode&) {}

bool PropertiesNode::ValidateProperties() const {
  // Entries are visited in key byte order, so a bad key that sorts before '$time' is reported
  // first and the '$time' type check never runs.
  for (const auto& [key, value] : entries_) {
    if (!CheckVariableName("Property Key", key)) return false;
    // Reserved keys pass CheckVariableName because '$' may lead a name; their types are then
    // checked here.
    if (key == "$time" && value.kind != ValueKind::DateTime) {
      WriteError("The property '$time' should be DateTime type.");
      return false;
    }
    if (key == "$project" && value.kind != ValueKind::String) {
      WriteError("The property '$project' should be String type.");
      return false;
    }
  }
  return true;
}

}  // namespace analytics_core
