/*
 * Keeps the tracker's identity in a profile file. resolveStateFile picks the file, from a Set.ini
 * override or a per-application default folder, and must run first, since every other method uses
 * stateFilePath. loadIdentity reads section Base and drops values a record could not carry;
 * checkEndpoint then returns to the anonymous identity when the stored URL differs, and saves.
 * newDistinctId formats a GUID, or falls back to a shared seeded generator.
 */
#include "analytics/tracker/tracker_state.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <random>
#include <system_error>

#include "analytics/core/properties.h"
#include "platform/paths.h"
#include "platform/profile_file.h"
#include "platform/windows_version.h"

namespace tarvex::analytics {
namespace {

// Read buffer; longer values come back cut to 127 bytes.
constexpr std::size_t kValueBuffer = 128;

std::string Slashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// Creates `folder` with every missing parent; failures stay silent, later writes into
// the folder then fail the same way.
void CreateFolders(const std::string& folder) {
  // The error_code overload, so a failure does not throw.
  std::error_code error;
  std::filesystem::create_directories(folder, error);
}

bool LocalAppDataIsAvailable() {
  const platform::WindowsVersion version = platform::GetWindowsVersion();
  // 6.0 gives false; 6.1 and 10.0 give true.
  return version.major > 6 || (version.major == 6 && version.minor >= 1);
}

// The stored ids reach every record as its "distinct_id" string and the SDK core as
// its identity; an id that either would refuse (a control byte, broken UTF-8) would
// silently leave "distinct_id" out of every record, so it counts as no id at all.
// Values read from the file are at most 127 bytes, within the identity limit.
std::string UsableIdentity(std::string id) { return analytics_core::IsAcceptableUtf8(id) ? id : std::string(); }

}  // namespace

void TrackerState::resolveStateFile(const std::string& appName, const std::filesystem::path& executable_path) {
  std::string override_path;
  if (!executable_path.empty()) {
    const platform::ProfileFile set_ini(executable_path.parent_path() / "Set.ini");
    // Read only when Set.ini exists; an empty executable_path skips it.
    if (set_ini.Exists()) override_path = Slashes(set_ini.GetStringA("Install", "TXAnalyticsIni", "", kValueBuffer));
  }
  // x/y/state.ini gives localFolder x/y/, keeping the trailing slash.
  const auto last_slash = override_path.rfind('/');
  if (override_path.empty() || last_slash == std::string::npos) {
    const std::filesystem::path system_folder =
        LocalAppDataIsAvailable() ? platform::LocalAppDataPath() : platform::CommonDocumentsPath();
    localFolder = platform::ShortPath(system_folder).string() + "/TXLocal/";
    CreateFolders(localFolder);
    localFolder += appName + "/";
    CreateFolders(localFolder);
    stateFilePath = localFolder + appName + "_TXSConfigure.ini";
    return;
  }
  stateFilePath = override_path;
  localFolder = override_path.substr(0, last_slash + 1);
  CreateFolders(localFolder);
}

void TrackerState::loadIdentity() {
  // Cleared first so a missing file leaves nothing from an earlier load.
  UserId.clear();
  DistinctId.clear();
  PrimaryDistinctId.clear();
  URL.clear();
  isLogined = false;
  const platform::ProfileFile file(stateFilePath);
  if (file.Exists()) {
    DistinctId = UsableIdentity(file.GetStringA("Base", "DistinctId", "", kValueBuffer));
    PrimaryDistinctId = UsableIdentity(file.GetStringA("Base", "PrimaryDistinctId", "", kValueBuffer));
    // Copied only when the file exists; with no file PrimaryDistinctId stays empty, which
    // checkEndpoint treats as no primary.
    if (PrimaryDistinctId.empty()) PrimaryDistinctId = DistinctId;
    UserId = UsableIdentity(file.GetStringA("Base", "UserId", "", kValueBuffer));
    UserVipLevel = file.GetIntA("Base", "UserVipLevel", 0);
    // Only the exact text OK counts; ok does not.
    isLogined = file.GetStringA("Base", "isLogined", "", kValueBuffer) == "OK";
    URL = file.GetStringA("Base", "URL", "", kValueBuffer);
  }
  if (DistinctId.empty()) {
    DistinctId = newDistinctId();
    saveIdentity();
  }
}

void TrackerState::checkEndpoint(const std::string& serverUrl) {
  // Example: stored URL old, primary P: DistinctId becomes P, UserId and login are cleared, URL
  // becomes serverUrl, then all is saved.
  if (URL != serverUrl || DistinctId.empty()) {
    UserId.clear();
    isLogined = false;
    // With no primary to return to, a new id becomes both.
    if (PrimaryDistinctId.empty()) {
      DistinctId = newDistinctId();
      PrimaryDistinctId = DistinctId;
    } else {
      DistinctId = PrimaryDistinctId;
    }
    URL = serverUrl;
    saveIdentity();
  }
  // Runs even without a reset: a login flag with no user id is dropped, in memory only.
  if (UserId.empty()) isLogined = false;
}

// Writes all six Base keys; failed writes go unreported.
void TrackerState::saveIdentity() const {
  platform::ProfileFile file(stateFilePath);
  file.WriteStringA("Base", "DistinctId", DistinctId);
  file.WriteStringA("Base", "PrimaryDistinctId", PrimaryDistinctId);
  file.WriteStringA("Base", "UserId", UserId);
  file.WriteStringA("Base", "UserVipLevel", std::to_string(UserVipLevel));
  file.WriteStringA("Base", "URL", URL);
  file.WriteStringA("Base", "isLogined", isLogined ? "OK" : "NG");
}

void TrackerState::writeUninstallInfo(const std::string& appStore, const std::string& appName,
                                      const std::string& appVersion) const {
  platform::ProfileFile file(stateFilePath);
  file.WriteStringA("UninstallInfo", "AppStore", appStore);
  file.WriteStringA("UninstallInfo", "AppName", appName);
  file.WriteStringA("UninstallInfo", "AppVersion", appVersion);
}

std::string newDistinctId(const GuidSource& guid_source) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (const std::optional<platform::Guid> guid = guid_source()) {
      char text[kValueBuffer];
      // data4 prints as two bytes, a dash, then six.
      std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid->data1, guid->data2,
                    guid->data3, guid->data4[0], guid->data4[1], guid->data4[2], guid->data4[3], guid->data4[4],
                    guid->data4[5], guid->data4[6], guid->data4[7]);
      return text;
    }
  }
  // Statics shared by every call in the process; the mutex serializes draws from the single
  // generator.
  static std::mutex generator_mutex;
  static std::mt19937 generator;  // default seed 5489
  std::uniform_int_distribution<unsigned> distribution(0, 2147483646);
  unsigned d[8];
  {
    std::lock_guard lock(generator_mutex);
    for (unsigned& number : d) number = distribution(generator);
  }
  char text[kValueBuffer];
  // Unpadded, so group lengths vary; the masks lead the third group with 4 and the fourth with 8
  // to b.
  std::snprintf(text, sizeof text, "%x%x-%x-%x-%x-%x%x%x", d[7], d[6], d[5], (d[4] & 0xFFFu) | 0x4000u,
                (d[3] % 16383u) + 0x8000u, d[2], d[1], d[0]);
  return text;
}

}  // namespace tarvex::analytics
