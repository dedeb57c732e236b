/*
 * Builds analytics records for the process-wide Sdk and hands them to its EventStagingQueue. Each
 * public entry point returns at once unless Init has filled `instance`. Otherwise it goes through
 * BuildFor or BuildRecord to MakeRecord. MakeRecord validates the input, merges super properties
 * for track-type actions, lifts "$time" and "$project" out of the properties into top-level
 * fields, and assembles the JSON object, which BuildRecord then pushes. TrackSignUp switches the
 * identity only after building its record, so the records that follow carry the new id.
 */
#include "analytics/core/sdk.h"

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace analytics_core {
namespace {

// Wall-clock milliseconds since the Unix epoch, used as the default record "time" and as the clock
// input of NewTrackId.
std::int64_t NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Wraps one key/value pair so the single-pair profile overloads can reuse the node-taking
// versions; each overload keeps the value's string, integer or floating type.
PropertiesNode OneValue(std::string_view key, std::string_view value) {
  PropertiesNode node;
  node.PutString(key, value);
  return node;
}
PropertiesNode OneValue(std::string_view key, std::int32_t value) {
  PropertiesNode node;
  node.PutInteger(key, value);
  return node;
}
PropertiesNode OneValue(std::string_view key, double value) {
  PropertiesNode node;
  node.PutNumber(key, value);
  return node;
}

}  // namespace

std::unique_ptr<Sdk> Sdk::instance;

bool Sdk::Init(const std::string& staging_file_path, const std::string& server_url, const std::string& distinct_id,
               bool is_login_id, std::chrono::milliseconds post_timeout) {
  // The id is checked before the instance test, so even a repeat call with an empty or over-long
  // id fails and writes its message.
  if (!CheckIdentifier("Distinct ID", distinct_id)) return false;
  // A repeat Init keeps the first instance and its identity; the new arguments are ignored.
  if (instance) return true;
  auto sdk = std::make_unique<Sdk>();
  sdk->super_properties.PutString("$lib", "cpp");
  sdk->super_properties.PutString("$lib_version", "0.9");
  sdk->distinct_id = distinct_id;
  sdk->is_login_id = is_login_id;
  sdk->staging_queue = std::make_unique<EventStagingQueue>(staging_file_path, server_url, post_timeout);
  // Seeds std::rand, which NewTrackId draws from.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // The instance is published only after every field is set, so the static entry points never see
  // a partly built Sdk.
  instance = std::move(sdk);
  return true;
}

void Sdk::Shutdown() {
  if (!instance) return;
  instance->staging_queue->Close();
  instance.reset();
}

void Sdk::BuildFor(std::string_view action_type, std::string_view event_name, const PropertiesNode& properties) {
  if (!instance) return;
  // The previous id is empty here; MakeRecord checks it only for track_signup.
  instance->BuildRecord(action_type, event_name, properties, instance->distinct_id, "");
}

void Sdk::TrackEvent(std::string_view event_name, const PropertiesNode& properties) {
  BuildFor("track", event_name, properties);
}

void Sdk::TrackWithInstallSource(std::string_view event_name, const PropertiesNode& properties) {
  if (!instance) return;
  PropertiesNode merged;
  // Put first so that an "$ios_install_source" in the caller's properties, merged next, takes its
  // place.
  merged.PutString("$ios_install_source", "");
  merged.MergeFrom(properties);
  BuildFor("track", event_name, merged);
}

void Sdk::TrackSignUp(const std::string& login_id) {
  if (!instance) return;
  // Built with the new login id as distinct_id and the current id as original_id; is_login_id
  // still holds the old value, so "$is_login_id" appears only if the old identity already was a
  // login id.
  instance->BuildRecord("track_signup", "$SignUp", PropertiesNode(), login_id, instance->distinct_id);
  // Runs even when BuildRecord refused the record, since its result is ignored.
  instance->distinct_id = login_id;
  instance->is_login_id = true;
}

void Sdk::SetUserProfile(const PropertiesNode& properties) { BuildFor("profile_set", "", properties); }
void Sdk::SetUserProfile(std::string_view key, std::string_view value) { SetUserProfile(OneValue(key, value)); }
void Sdk::SetUserProfile(std::string_view key, std::int32_t value) { SetUserProfile(OneValue(key, value)); }
void Sdk::SetUserProfile(std::string_view key, double value) { SetUserProfile(OneValue(key, value)); }
void Sdk::SetUserProfileOnce(const PropertiesNode& properties) { BuildFor("profile_set_once", "", properties); }
void Sdk::SetUserProfileOnce(std::string_view key, std::string_view value) { SetUserProfileOnce(OneValue(key, value)); }
void Sdk::SetUserProfileOnce(std::string_view key, std::int32_t value) { SetUserProfileOnce(OneValue(key, value)); }
void Sdk::SetUserProfileOnce(std::string_view key, double value) { SetUserProfileOnce(OneValue(key, value)); }
void Sdk::IncrementUserProfile(const PropertiesNode& properties) { BuildFor("profile_increment", "", properties); }
void Sdk::IncrementUserProfile(std::string_view key, std::int32_t value) { IncrementUserProfile(OneValue(key, value)); }

void Sdk::AppendUserProfile(std::string_view key, std::string_view value) {
  PropertiesNode node;
  // The value goes in as a one-element list, so "tags" and "x" become "tags":["x"].
  node.PutList(key, {std::string(value)});
  BuildFor("profile_append", "", node);
}

std::int64_t Sdk::NewTrackId(std::int64_t now_ms) {
  // Example: rand() values 5 and 7 give first 105 and second 1007; with now_ms 1600000000250 the
  // id is 5*10000000 + 7*10000 + 250 = 50070250.
  const int first = std::rand() % 99 + 100;     // 100 to 198: last two digits
  const int second = std::rand() % 999 + 1000;  // 1000 to 1998: last three digits
  // The absolute value keeps the last four digits non-negative for a clock before the epoch.
  const std::int64_t millis = now_ms < 0 ? -now_ms : now_ms;
  return static_cast<std::int64_t>(first % 100) * 10000000 + static_cast<std::int64_t>(second % 1000) * 10000 +
         millis % 10000;
}

bool Sdk::BuildRecord(std::string_view action_type, std::string_view event_name, const PropertiesNode& properties,
                      std::string_view record_distinct_id, std::string_view previous_id) {
  auto record = MakeRecord(action_type, event_name, properties, record_distinct_id, previous_id);
  if (!record) return false;
  staging_queue->Push(*record);
  return true;
}

std::optional<std::string> Sdk::RenderTrack(std::string_view event_name, const PropertiesNode& properties,
                                            std::int64_t time_ms) {
  PropertiesNode timed(properties);
  // Split into whole seconds and the remaining milliseconds, which MakeRecord recombines;
  // 1600000000250 becomes 1600000000 and 250.
  timed.PutDateTime("$time", time_ms / 1000, static_cast<std::int32_t>(time_ms % 1000));
  auto record = MakeRecord("track", event_name, timed, distinct_id, "");
  if (!record) return std::nullopt;
  return record->ToJsonText();
}

std::optional<utils::ObjectNode> Sdk::MakeRecord(std::string_view action_type, std::string_view event_name,
                                                 const PropertiesNode& properties, std::string_view record_distinct_id,
                                                 std::string_view previous_id) {
  // Checks run in this order: properties, then the event name for track only, then the original id
  // for track_signup only. The first refusal ends the build.
  if (!properties.ValidateProperties()) return std::nullopt;
  const bool is_track = action_type == "track";
  const bool is_signup = action_type == "track_signup";
  if (is_track && !CheckVariableName("Event Name", event_name)) return std::nullopt;
  if (is_signup && !CheckIdentifier("Original ID", previous_id)) return std::nullopt;

  utils::ObjectNode merged;
  // This is a substring test, so both "track" and "track_signup" get the super properties, while
  // profile actions carry only their own properties plus "$is_login_id".
  if (action_type.find("track") != std::string_view::npos) merged.MergeFrom(super_properties);
  merged.MergeFrom(properties);

  std::int64_t time_ms;
  // A caller's "$time" replaces the clock and is removed from properties, appearing only as the
  // top-level "time". ValidateProperties above has already checked its DateTime type.
  if (const auto* time = merged.Find("$time")) {
    time_ms = time->seconds * 1000 + time->milliseconds;
    merged.Remove("$time");
  } else {
    time_ms = NowMilliseconds();
  }
  std::string project;
  // Moved out of the properties like "$time"; an empty value is dropped and adds no field.
  if (const auto* value = merged.Find("$project")) {
    project = value->text;
    merged.Remove("$project");
  }
  // Read at build time, so it reflects the identity before any later switch by the caller.
  if (is_login_id) merged.PutBool("$is_login_id", true);

  utils::ObjectNode lib;
  lib.PutString("$lib", "cpp");
  lib.PutString("$lib_version", "0.9");
  lib.PutString("$lib_method", "code");

  utils::ObjectNode record;
  record.PutString("type", action_type);
  record.PutInteger("time", time_ms);
  record.PutString("distinct_id", record_distinct_id);
  record.PutObject("properties", merged);
  record.PutObject("lib", lib);
  // The id takes the current clock, not the record time, so its last four digits need not match
  // "time".
  record.PutInteger("_track_id", NewTrackId(NowMilliseconds()));
  if (!project.empty()) record.PutString("project", project);
  // Profile records get no "event" field.
  if (is_track || is_signup) record.PutString("event", event_name);
  if (is_signup) record.PutString("original_id", previous_id);
  return record;
}

}  // namespace analytics_core
