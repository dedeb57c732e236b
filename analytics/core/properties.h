// The analytics property model: typed values, key-sorted property trees, the checks
// that keys, identifiers and string values must pass, and the fixed JSON text that a
// tree renders to.
//
// Nothing here throws for bad input. A refused value or name writes a one-line
// message to standard error and is dropped. The labels used by the SDK are
// "Property Key" and "Event Name" for CheckVariableName, "Distinct ID" and
// "Original ID" for CheckIdentifier.
//
// Threads: nodes carry no lock; one thread at a time builds or reads a node.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace analytics_core {

// The kinds of value, with fixed numbers.
enum class ValueKind : int { Number = 0, Integer = 1, String = 2, List = 3, DateTime = 4, Bool = 5, Object = 6 };

namespace utils {

class ObjectNode;

// One entry's value. Only the member that `kind` selects is meaningful; the others
// keep their empty defaults. Copying copies a nested object whole.
struct PropertyValue {
  ValueKind kind = ValueKind::Number;
  double number = 0.0;
  std::int64_t integer = 0;
  bool boolean = false;
  std::int64_t seconds = 0;       // DateTime: seconds since 1970-01-01 00:00:00 UTC
  std::int32_t milliseconds = 0;  // DateTime: 0 to 999 by convention
  std::string text;
  std::vector<std::string> list;
  std::unique_ptr<ObjectNode> object;

  PropertyValue();
  ~PropertyValue();
  PropertyValue(const PropertyValue& other);
  PropertyValue& operator=(const PropertyValue& other);
  PropertyValue(PropertyValue&& other) noexcept;
  PropertyValue& operator=(PropertyValue&& other) noexcept;
};

// A map from key to value, ordered by byte-wise comparison of the keys. Every put
// inserts the key or replaces its whole value; no put validates the key.
class ObjectNode {
 public:
  using Entries = std::map<std::string, PropertyValue, std::less<>>;

  ObjectNode() = default;
  virtual ~ObjectNode() = default;
  ObjectNode(const ObjectNode&) = default;
  ObjectNode& operator=(const ObjectNode&) = default;
  ObjectNode(ObjectNode&&) = default;
  ObjectNode& operator=(ObjectNode&&) = default;

  // A number that is not finite (NaN, infinity) has no JSON text: it is refused with
  // "Number property '<key>' is not a finite number, value: <value>" and not stored.
  void PutNumber(std::string_view key, double value);
  void PutInteger(std::string_view key, std::int64_t value);
  // Stores the value unless it is longer than 8192 bytes or not acceptable UTF-8
  // (IsAcceptableUtf8); a refused value writes its message and leaves any earlier
  // value under the key in place. Returns whether the value was stored. A null
  // pointer is refused without a message.
  bool PutString(std::string_view key, std::string_view value);
  bool PutString(std::string_view key, const char* value);
  void PutBool(std::string_view key, bool value);
  // List elements are stored as given.
  void PutList(std::string_view key, std::vector<std::string> values);
  void PutDateTime(std::string_view key, std::int64_t seconds, std::int32_t milliseconds);
  // Stores a nested copy of `value`. A PropertiesNode ignores this.
  virtual void PutObject(std::string_view key, const ObjectNode& value);

  // Copies every entry of `other` into this node; an entry of `other` replaces an
  // entry with the same key here.
  void MergeFrom(const ObjectNode& other);

  // The JSON text: no white space, keys in byte order and unescaped; strings escape
  // only \b \t \n \f \r \" and \\ (other bytes pass through, UTF-8 included); numbers
  // as printf's %g; integers in decimal; DateTime as a string of the local time,
  // "YYYY-MM-DD hh:mm:ss.mmm".
  std::string ToJsonText() const;

  const Entries& entries() const { return entries_; }
  const PropertyValue* Find(std::string_view key) const;
  bool Remove(std::string_view key);
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

 protected:
  void Put(std::string_view key, PropertyValue value);
  void AppendJson(std::string& out) const;

  Entries entries_;
};

}  // namespace utils

// A property set: what the tracker hands to the SDK core. It never holds a nested
// object.
class PropertiesNode : public utils::ObjectNode {
 public:
  void PutObject(std::string_view key, const utils::ObjectNode& value) override;

  // Checks every key in order with CheckVariableName("Property Key", ...), and that
  // "$time" is a DateTime and "$project" a String; stops at the first failure with
  // its message. An empty node is valid.
  bool ValidateProperties() const;
};

// A key or event name: 1 to 100 bytes, a letter, "$" or "_" first, then letters,
// digits, "$" or "_". Messages (written without a line end):
//   "The <label> is empty or too long, max length is 100"
//   "The <label> need to be a valid variable name."
bool CheckVariableName(std::string_view label, std::string_view name);

// A user identifier: 1 to 255 bytes, content not examined. Messages (with a line end):
//   "The <label> is empty."   "The <label> is too long, max length is 255."
bool CheckIdentifier(std::string_view label, std::string_view id);

// UTF-8 as the analytics model accepts it: well-formed sequences only (no overlong
// forms, no surrogates), and of the single bytes only tab, LF, CR and 0x20 to 0x7E.
bool IsAcceptableUtf8(std::string_view bytes);

}  // namespace analytics_core
