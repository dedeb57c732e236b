// TrackerState: the tracker's analytics identity and where it is kept.
//
// The identity (an anonymous distinct id created once per installation, a login id
// after a login, the endpoint the identity belongs to) lives in a profile file, the
// state file, in a per-application folder under the user's local application data.
// "Set.ini" beside the executable may name another state file (section "Install",
// key "TXAnalyticsIni").
//
// State file: section "Base" with "DistinctId", "PrimaryDistinctId", "UserId",
// "UserVipLevel" (decimal), "URL", "isLogined" ("OK" or "NG"); section
// "UninstallInfo" with "AppStore", "AppName", "AppVersion". Values are read with a
// 128-byte buffer, so longer ones come back cut to 127 bytes.
//
// No error is reported for the state file: a missing or unreadable file reads as
// empty values, a failed write is ignored and the identity then lives in memory only.
//
// Threads: a state belongs to its tracker and is used on the thread of the tracker
// call that needs it; only pendingCount is shared with send threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/guid.h"

namespace tarvex::analytics {

struct TrackerState {
  bool isLogined = false;
  std::string UserId;
  std::string DistinctId;
  std::string PrimaryDistinctId;
  std::int32_t UserVipLevel = 0;
  std::string logPath;
  std::string locale;
  std::string localFolder;  // ends with "/"
  std::string stateFilePath;
  std::string URL;
  std::atomic<std::int32_t> pendingCount{0};

  // Sets localFolder and stateFilePath for `appName` and creates missing folders.
  // The override in "Set.ini" beside `executable_path` is used when it names a path
  // with a folder separator ("\" is read as "/"); otherwise the default layout:
  //   <local app data>/TXLocal/<appName>/<appName>_TXSConfigure.ini
  // (the common documents folder on Windows versions up to 6.0). A folder that cannot
  // be created leaves the paths as computed.
  void resolveStateFile(const std::string& appName, const std::filesystem::path& executable_path);

  // Reads section "Base"; creates and saves a distinct id when none is stored. A
  // stored id that a record could not carry (control bytes other than tab, broken
  // UTF-8) is read as empty, so a usable one takes its place.
  void loadIdentity();
  // Resets the identity to the anonymous one when URL differs from `serverUrl` (or
  // no distinct id is held), and saves it; clears the login when no user id is held.
  void checkEndpoint(const std::string& serverUrl);
  void saveIdentity() const;
  void writeUninstallInfo(const std::string& appStore, const std::string& appName, const std::string& appVersion) const;
};

// A source of GUIDs; tests replace it to make the system's GUIDs fail.
using GuidSource = std::function<std::optional<platform::Guid>()>;

// A fresh distinct id: an upper-case GUID text "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX",
// trying the GUID source up to ten times. When every try fails, a text built from one
// process-wide MT19937 generator that starts from its default seed 5489, so it is the
// same sequence in every process. Any thread.
std::string newDistinctId(const GuidSource& guid_source = platform::NewGuid);

}  // namespace tarvex::analytics
