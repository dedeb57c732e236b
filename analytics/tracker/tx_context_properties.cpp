/*
 * Stores caller-supplied string properties once per key, in a map of shared values, and files a
 * pointer to each one under every requested event type. AddTo later copies one type's entries into
 * an outgoing properties node, so setProperty must run first for a value to appear. AddTo reads
 * through getEventProperties, which refuses any type outside 0 to 14. The two free functions stand
 * apart: one checks an AB-test group text, and the other renders the time stamp that AddTo uses
 * for tag 1.
 */
#include "analytics/tracker/tx_context_properties.h"

#include <time.h>

#include <cstdio>

#include "analytics/tracker/tx_exception.h"

namespace tarvex::analytics {
namespace {

// Stamps above this bound are read as milliseconds, and stamps at or below it as seconds;
// FormatTimeStamp applies the split.
constexpr std::int64_t kLargestSecondsStamp = 157789439999;

[[noreturn]] void ThrowOverflow(std::int32_t type, const char* function) {
  ThrowTx("TxEvent[" + std::to_string(type) + "] overflow!", function);
}

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsUpperOrDigit(char c) { return IsUpper(c) || (c >= '0' && c <= '9'); }

}  // namespace

void TxContextProperties::setProperty(const std::vector<std::int32_t>& types, const std::string& key,
                                      const std::string& value) {
  auto shared = std::make_shared<Value>(value);
  // The map insert comes first, so a duplicate key throws before any list is touched. The value
  // lives in its own heap object, which keeps the entry pointers filed below pointing at it as
  // later keys are inserted.
  const auto [where, inserted] = values_.emplace(key, shared);
  if (!inserted) ThrowTx("Property[" + key + "] already exist!", "setProperty");
  for (const std::int32_t type : types) {
    if (type < 0 || type >= kTxEventTypeCount) ThrowOverflow(type, "setProperty");
    // Every entry this method files carries tag 3, the string case in AddTo.
    lists_[static_cast<std::size_t>(type)].push_back(Entry{where->second.get(), 3, key});
  }
}

const TxContextProperties::EntryList& TxContextProperties::getEventProperties(std::int32_t type) const {
  if (type < 0 || type >= kTxEventTypeCount) ThrowOverflow(type, "getEventProperties");
  return lists_[static_cast<std::size_t>(type)];
}

bool TxContextProperties::AddTo(std::int32_t type, analytics_core::PropertiesNode& node) const {
  const EntryList& entries = getEventProperties(type);
  // An empty list returns false and leaves node unchanged, which tells the caller that nothing was
  // added for this type.
  if (entries.empty()) return false;
  for (const Entry& entry : entries) {
    const Value& value = *entry.value;
    // The tag picks which variant alternative to read. When the stored alternative does not match
    // the tag, get_if yields null and the entry is skipped, as is any tag outside 0 to 4.
    switch (entry.tag) {
      case 0:
        if (const bool* flag = std::get_if<bool>(&value)) node.PutBool(entry.key, *flag);
        break;
      case 1:
        if (const std::int64_t* stamp = std::get_if<std::int64_t>(&value)) {
          node.PutString(entry.key, FormatTimeStamp(*stamp));
        }
        break;
      case 2:
        if (const double* number = std::get_if<double>(&value)) node.PutNumber(entry.key, *number);
        break;
      case 3:
        if (const std::string* text = std::get_if<std::string>(&value)) node.PutString(entry.key, *text);
        break;
      case 4:
        if (const auto* list = std::get_if<std::vector<std::string>>(&value)) node.PutList(entry.key, *list);
        break;
      default: break;
    }
  }
  return true;
}

bool isValidABValue(const std::string& value) {
  if (value.empty()) return false;
  // The checks run in order, so "ABCD" fails on length before any char is read and "ab" fails on
  // its first char; "A", "B7" and "AB1" pass.
  if (value.size() > 3) ThrowTx("value's length is great than 3.", "isValidABValue");
  if (!IsUpper(value[0])) ThrowTx("First char is not in A to Z", "isValidABValue");
  if (value.size() > 1 && !IsUpperOrDigit(value[1])) {
    ThrowTx("second char is not in A to Z and 0 to 9", "isValidABValue");
  }
  if (value.size() > 2 && !IsUpperOrDigit(value[2])) {
    ThrowTx("third char is not in A to Z and 0 to 9", "isValidABValue");
  }
  return true;
}

std::string FormatTimeStamp(std::int64_t stamp) {
  std::int64_t seconds = stamp;
  std::int64_t milliseconds = 0;
  // For example, 1700000000123 exceeds the bound, so seconds becomes 1700000000 and milliseconds
  // 123. A stamp of 1700000000 is taken as seconds and prints ".000".
  if (stamp > kLargestSecondsStamp) {
    seconds = stamp / 1000;
    milliseconds = stamp % 1000;
  }
  const time_t time = static_cast<time_t>(seconds);
  struct tm local {};
  // When localtime_r cannot convert the time, the result is an empty string instead of formatted
  // text.
  if (localtime_r(&time, &local) == nullptr) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(milliseconds));
  return text;
}

}  // namespace tarvex::analytics
