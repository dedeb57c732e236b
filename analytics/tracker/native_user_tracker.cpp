/*
 * Maps each supported user-profile key to its one way of change and sends the value to the
 * matching SDK core call. The catalogue is a static map built once from a literal table.
 * OperationOf looks a key up, and each Profile method switches on the result. A nonsensical
 * combination or an unknown key reaches a [[noreturn]] Refuse, which throws TxException before
 * anything is queued. Date-time values are first split into seconds and milliseconds and packed
 * into a PropertiesNode.
 */
#include "analytics/tracker/native_user_tracker.h"

#include <map>
#include <source_location>
#include <utility>

#include "analytics/core/sdk.h"
#include "analytics/tracker/tx_exception.h"

namespace tarvex::analytics {
namespace {

using analytics_core::PropertiesNode;
using analytics_core::Sdk;

// A time at or below this value is read as seconds, and anything larger as milliseconds.
constexpr std::int64_t kLargestSecondsStamp = 157789439999;

const std::map<std::string, UserPropertyOp>& Catalogue() {
  // The lambda runs once, during the static's first thread-safe initialisation, and every later
  // call returns the same map.
  static const std::map<std::string, UserPropertyOp> catalogue = [] {
    using Op = UserPropertyOp;
    // Insertion order matters only for the keys listed twice: the first entry stays.
    const std::pair<const char*, Op> entries[] = {
        {"tx_label", Op::Set},
        {"tx_os", Op::Set},
        {"tx_os_version", Op::Set},
        {"tx_manufacturer", Op::Set},
        {"tx_model", Op::Set},
        {"$first_visit_time", Op::SetOnce},
        {"tx_first_visit_date", Op::SetOnce},
        {"tx_app_store", Op::Set},
        {"tx_app_platform", Op::Set},
        {"tx_last_app_id", Op::Set},
        {"tx_last_app_version", Op::Set},
        {"$ios_install_source", Op::SetOnce},
        {"tx_carrier", Op::Set},
        {"$first_visit_time", Op::SetOnce},
        {"tx_first_visit_date", Op::SetOnce},
        {"tx_last_visit_date", Op::Set},
        {"tx_visit_count", Op::Increment},
        {"aurora_pushid", Op::Set},
        {"tx_user_id", Op::Set},
        {"tx_user_name", Op::Set},
        {"tx_user_type", Op::Set},
        {"tx_user_nickname", Op::Set},
        {"tx_user_portrait", Op::Set},
        {"tx_user_mobilephone", Op::Set},
        {"tx_user_email", Op::Set},
        {"tx_user_weixin", Op::Set},
        {"tx_user_qq", Op::Set},
        {"tx_user_did", Op::Set},
        {"tx_user_created", Op::Set},
        {"tx_user_last_login", Op::Set},
        {"tx_user_last_ip", Op::Set},
        {"tx_user_vip_level", Op::Set},
        {"tx_user_vip_enddate", Op::Set},
        {"idfa", Op::Set},
        {"imei", Op::Set},
        {"android_id", Op::Set},
        {"oaid", Op::Set},
        {"tx_ip", Op::Set},
        {"tx_country_code", Op::Set},
        {"tx_country", Op::Set},
        {"tx_province", Op::Set},
        {"tx_city", Op::Set},
        {"tx_first_paid_date", Op::SetOnce},
        {"tx_last_paid_date", Op::Set},
        {"tx_paid_count", Op::Increment},
        {"tx_consumption", Op::Increment},
    };
    std::map<std::string, UserPropertyOp> built;
    // emplace does nothing when the key is already present, which is how the earlier of two
    // duplicate entries stays in the map.
    for (const auto& [key, op] : entries) built.emplace(key, op);
    return built;
  }();
  return catalogue;
}

// The default argument is evaluated at each call of Refuse. For an unknown key the line reported
// is therefore the one inside RefuseUnknown, not that of the Profile method.
[[noreturn]] void Refuse(const std::string& message, const char* function,
                         std::source_location where = std::source_location::current()) {
  throw TxException(message, "NativeUserTracker", function, static_cast<int>(where.line()));
}

[[noreturn]] void RefuseUnknown(const std::string& key, const char* function) {
  Refuse("Not supported user property [" + key + "]!", function);
}

}  // namespace

// Any key not in the catalogue, including an empty one, returns Unknown rather than throwing.
UserPropertyOp NativeUserTracker::OperationOf(const std::string& key) {
  const auto& catalogue = Catalogue();
  const auto found = catalogue.find(key);
  return found == catalogue.end() ? UserPropertyOp::Unknown : found->second;
}

void NativeUserTracker::ProfileUserPropertyString(const std::string& key, const std::string& value) {
  constexpr const char* kFunction = "ProfileUserPropertyString";
  // Refuse never returns, so the Increment case cannot fall through into Unknown. Unknown breaks
  // out of the switch and ends in RefuseUnknown below.
  switch (OperationOf(key)) {
    case UserPropertyOp::SetOnce: Sdk::SetUserProfileOnce(key, value); return;
    case UserPropertyOp::Set: Sdk::SetUserProfile(key, value); return;
    case UserPropertyOp::Append: Sdk::AppendUserProfile(key, value); return;
    case UserPropertyOp::Increment:
      Refuse("user property [" + key + "] is string type value, it cannot be accumulated!", kFunction);
    case UserPropertyOp::Unknown: break;
  }
  // This is reached for Unknown and for any enum value not listed in the switch.
  RefuseUnknown(key, kFunction);
}

void NativeUserTracker::ProfileUserPropertyNumber(const std::string& key, std::int32_t value) {
  constexpr const char* kFunction = "ProfileUserPropertyNumber";
  switch (OperationOf(key)) {
    case UserPropertyOp::SetOnce: Sdk::SetUserProfileOnce(key, value); return;
    case UserPropertyOp::Set: Sdk::SetUserProfile(key, value); return;
    // The 32-bit overload passes the key and value straight to the SDK core, while the double
    // overload below wraps them in a node first.
    case UserPropertyOp::Increment: Sdk::IncrementUserProfile(key, value); return;
    case UserPropertyOp::Append:
      Refuse("user property [" + key + "] is number value, it cannot be append to list!", kFunction);
    case UserPropertyOp::Unknown: break;
  }
  RefuseUnknown(key, kFunction);
}

void NativeUserTracker::ProfileUserPropertyNumber(const std::string& key, double value) {
  constexpr const char* kFunction = "ProfileUserPropertyNumber";
  switch (OperationOf(key)) {
    case UserPropertyOp::SetOnce: Sdk::SetUserProfileOnce(key, value); return;
    case UserPropertyOp::Set: Sdk::SetUserProfile(key, value); return;
    // The braces scope the local node to this case label.
    case UserPropertyOp::Increment: {
      PropertiesNode node;
      node.PutNumber(key, value);
      Sdk::IncrementUserProfile(node);
      return;
    }
    case UserPropertyOp::Append:
      Refuse("user property [" + key + "] is number value, it cannot be append to list!", kFunction);
    case UserPropertyOp::Unknown: break;
  }
  RefuseUnknown(key, kFunction);
}

void NativeUserTracker::ProfileUserPropertyDateTime(const std::string& key, std::int64_t time) {
  constexpr const char* kFunction = "ProfileUserPropertyDateTime";
  std::int64_t seconds = time;
  std::int32_t milliseconds = 0;
  // For example, 1600000000123 becomes 1600000000 s plus 123 ms, while 1600000000 passes through
  // unchanged with 0 ms. Zero and negative times always count as seconds.
  if (time > kLargestSecondsStamp) {
    seconds = time / 1000;
    milliseconds = static_cast<std::int32_t>(time % 1000);
  }
  // The node is built before the key is checked, so an unknown key still builds it, but nothing is
  // queued.
  PropertiesNode node;
  node.PutDateTime(key, seconds, milliseconds);
  switch (OperationOf(key)) {
    case UserPropertyOp::SetOnce: Sdk::SetUserProfileOnce(node); return;
    case UserPropertyOp::Set: Sdk::SetUserProfile(node); return;
    case UserPropertyOp::Increment:
      Refuse("user property [" + key + "] is boolean value, it cannot be accumulative!", kFunction);
    case UserPropertyOp::Append:
      Refuse("user property [" + key + "] is boolean value, it cannot be append to list!", kFunction);
    case UserPropertyOp::Unknown: break;
  }
  RefuseUnknown(key, kFunction);
}

}  // namespace tarvex::analytics
