// Context properties: values a caller attaches to one event call, filed by event type.
//
// A key occurs at most once in the whole object; each event type keeps its own list of
// entries in insertion order, pointing at the value in the map. Entries carry a type
// tag that decides how the value is put into the event's properties:
//   0 bool -> Bool; 1 time stamp (milliseconds since 1970, or seconds when at most
//   157789439999) -> local time text "YYYY-MM-DD hh:mm:ss.mmm"; 2 double -> Number;
//   3 string -> String; 4 list of strings -> List.
// This program sets strings only (tag 3).
//
// Threads: an object belongs to one call on one thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "analytics/core/properties.h"
#include "analytics/tracker/tx_events.h"

namespace tarvex::analytics {

class TxContextProperties {
 public:
  using Value = std::variant<bool, std::int64_t, double, std::string, std::vector<std::string>>;

  struct Entry {
    const Value* value = nullptr;  // owned by the object's map
    std::int32_t tag = 3;
    std::string key;
  };
  using EntryList = std::vector<Entry>;

  TxContextProperties() = default;
  // Entries point into the map, so the object is neither copied nor moved.
  TxContextProperties(const TxContextProperties&) = delete;
  TxContextProperties& operator=(const TxContextProperties&) = delete;

  // Files `value` under `key` for each listed type, in order. Throws TxException
  // ("setProperty"): "Property[<key>] already exist!" when the key is present (nothing
  // changes); "TxEvent[<type>] overflow!" for a type of 15 or more, leaving the map
  // entry and the entries of earlier types in place.
  void setProperty(const std::vector<std::int32_t>& types, const std::string& key, const std::string& value);

  // The entry list of `type`; "TxEvent[<type>] overflow!" ("getEventProperties") for a
  // type outside 0 to 14.
  const EntryList& getEventProperties(std::int32_t type) const;

  // Puts every entry of `type` into `node` in list order; false when there is none.
  bool AddTo(std::int32_t type, analytics_core::PropertiesNode& node) const;

 private:
  std::map<std::string, std::shared_ptr<Value>> values_;
  std::array<EntryList, kTxEventTypeCount> lists_;
};

// Whether `value` may be an AB-test group: one upper-case letter followed by up to two
// upper-case letters or digits. The empty string gives false. Anything else malformed
// throws TxException ("isValidABValue"): "value's length is great than 3.",
// "First char is not in A to Z", "second char is not in A to Z and 0 to 9",
// "third char is not in A to Z and 0 to 9".
bool isValidABValue(const std::string& value);

// The local time of a time stamp (milliseconds, or seconds when at most 157789439999)
// as "YYYY-MM-DD hh:mm:ss.mmm".
std::string FormatTimeStamp(std::int64_t stamp);

}  // namespace tarvex::analytics
