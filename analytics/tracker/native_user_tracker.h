// NativeUserTracker: the catalogue of user-profile properties and how each is changed.
//
// Every profile property has one fixed way of being changed: set, set once (the
// server keeps the first value), increment, or append. Each operation looks the key
// up and queues the matching profile record through the SDK core, or throws
// TxException (source "NativeUserTracker") for an unknown key or a combination that
// makes no sense, before anything is queued. The SDK core's own refusals are silent
// here.
//
// Threads: the catalogue is built once, thread-safely; afterwards only read.
#pragma once

#include <cstdint>
#include <string>

namespace tarvex::analytics {

enum class UserPropertyOp : std::int32_t { Unknown = 0, SetOnce = 1, Increment = 2, Set = 3, Append = 4 };

class NativeUserTracker {
 public:
  // The catalogue entry of `key`; Unknown when it has none.
  static UserPropertyOp OperationOf(const std::string& key);

  // Errors: Increment -> "user property [<key>] is string type value, it cannot be
  // accumulated!"; unknown -> "Not supported user property [<key>]!".
  static void ProfileUserPropertyString(const std::string& key, const std::string& value);
  // Errors: Append -> "user property [<key>] is number value, it cannot be append to
  // list!"; unknown as above.
  static void ProfileUserPropertyNumber(const std::string& key, std::int32_t value);
  static void ProfileUserPropertyNumber(const std::string& key, double value);
  // `time` above 157789439999 is milliseconds since 1970, otherwise seconds. Errors:
  // Increment -> "user property [<key>] is boolean value, it cannot be accumulative!";
  // Append -> "user property [<key>] is boolean value, it cannot be append to list!";
  // unknown as above.
  static void ProfileUserPropertyDateTime(const std::string& key, std::int64_t time);
};

}  // namespace tarvex::analytics
