// analytics_core::Sdk: the process-wide SDK core that turns tracker calls into JSON
// records and queues them for the staging queue's transport.
//
// Every record is an object with "_track_id", "distinct_id", "event" (track and
// track_signup), "lib", "original_id" (track_signup), "project" (when the properties
// carried a non-empty "$project"), "properties", "time" and "type". Action types:
// "track", "track_signup", "profile_set", "profile_set_once", "profile_increment",
// "profile_append".
//
// All static operations do nothing while `instance` is empty. They never throw for
// bad input: a refused record is reported only by its message on standard error.
//
// Threads: the SDK core takes no lock of its own. Its callers (the tracker) keep the
// building of a record apart from their writes to super_properties, distinct_id and
// is_login_id, and from Init and Shutdown. The staging queue itself is thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "analytics/core/properties.h"
#include "analytics/core/staging_queue.h"

namespace analytics_core {

class Sdk {
 public:
  // The single instance; empty until Init succeeds and after Shutdown.
  static std::unique_ptr<Sdk> instance;

  // Checks `distinct_id` (CheckIdentifier "Distinct ID") and creates the instance
  // with super properties "$lib" = "cpp", "$lib_version" = "0.9", the identity, and
  // a staging queue on `staging_file_path` posting to `server_url`; seeds the C
  // runtime's generator with the time in seconds. False for a refused id (nothing is
  // created). A second call while an instance exists changes nothing and returns true.
  // `post_timeout` shortens the transport's time-out in tests.
  static bool Init(const std::string& staging_file_path, const std::string& server_url, const std::string& distinct_id,
                   bool is_login_id, std::chrono::milliseconds post_timeout = kPostTimeout);

  static void TrackEvent(std::string_view event_name, const PropertiesNode& properties);
  // As TrackEvent, with "$ios_install_source" = "" under the given properties.
  static void TrackWithInstallSource(std::string_view event_name, const PropertiesNode& properties);
  // Queues "$SignUp" (original_id = the current distinct id), then switches the
  // identity to `login_id` as a login id, whether or not the record was accepted.
  static void TrackSignUp(const std::string& login_id);

  static void SetUserProfile(const PropertiesNode& properties);
  static void SetUserProfile(std::string_view key, std::string_view value);
  static void SetUserProfile(std::string_view key, std::int32_t value);
  static void SetUserProfile(std::string_view key, double value);
  static void SetUserProfileOnce(const PropertiesNode& properties);
  static void SetUserProfileOnce(std::string_view key, std::string_view value);
  static void SetUserProfileOnce(std::string_view key, std::int32_t value);
  static void SetUserProfileOnce(std::string_view key, double value);
  static void IncrementUserProfile(const PropertiesNode& properties);
  static void IncrementUserProfile(std::string_view key, std::int32_t value);
  static void AppendUserProfile(std::string_view key, std::string_view value);

  // Closes the staging queue (the records still queued go to the staging file),
  // destroys the instance and empties `instance`.
  static void Shutdown();

  // The text of the "track" record that TrackEvent would queue now, with `time_ms`
  // as its "time", without queueing it. Nothing when the record is refused.
  std::optional<std::string> RenderTrack(std::string_view event_name, const PropertiesNode& properties,
                                         std::int64_t time_ms);

  // Builds one record and pushes it to the staging queue; false when the properties,
  // the event name ("track") or the previous id ("track_signup") are refused.
  bool BuildRecord(std::string_view action_type, std::string_view event_name, const PropertiesNode& properties,
                   std::string_view distinct_id, std::string_view previous_id);

  // A record id: the last 2 digits of (rand() % 99 + 100), the last 3 of
  // (rand() % 999 + 1000) and the last 4 of `now_ms`, read as one decimal number
  // (0 to 989989999).
  static std::int64_t NewTrackId(std::int64_t now_ms);

  PropertiesNode super_properties;
  std::string distinct_id;
  bool is_login_id = false;
  std::unique_ptr<EventStagingQueue> staging_queue;

 private:
  std::optional<utils::ObjectNode> MakeRecord(std::string_view action_type, std::string_view event_name,
                                              const PropertiesNode& properties, std::string_view record_distinct_id,
                                              std::string_view previous_id);
  static void BuildFor(std::string_view action_type, std::string_view event_name, const PropertiesNode& properties);
};

}  // namespace analytics_core
