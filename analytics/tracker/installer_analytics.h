// The installer's analytics functions: the only way installer code reports its
// install funnel.
//
// Each function reads IsEnableAppAnalytics of InstallerSettings at the moment of the
// call and does nothing when it is false. The report functions and ShutdownAnalytics
// also do nothing while no tracker exists (before InitAnalytics, after
// ShutdownAnalytics), which the crash path and early start-up rely on. Nothing here
// throws: the tracker's wrapper stops every refusal.
//
// The extra-properties map carries at most the key "AB", the AB-test group; any other
// key is ignored. A group the tracker refuses is left out and the event still goes.
//
// Threads: the UI thread, except that ReportTaskEvent may also run on a downloader's
// worker and ReportTaskEvent and ReportCrash from the crash handler on any thread. A
// report holds its own reference to the tracker for the duration of the call, so a
// concurrent ShutdownAnalytics destroys the tracker only after that call.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "analytics/tracker/analytics_tracker.h"

namespace tarvex::analytics {

using ExtraProperties = std::map<std::wstring, std::wstring>;

// Builds the tracker from InstallerSettings (appName = ProductName + DlAppNameSuffix,
// appVersion = ProductVersion, appStore = InstallerFileName, dlAppId = ProductName,
// dlAppVersion = m_DlAppVersion, default endpoint) and publishes it, replacing an
// earlier one. A refusal during the tracker's initialisation is discarded: the
// tracker is published all the same.
void InitAnalytics();

// Empties the tracker handle; the tracker's destruction flushes what is pending and
// keeps the rest in its staging file.
void ShutdownAnalytics();

// One "TxEventTask" with the name, the elapsed seconds (0 included), the reason and
// the result "Success".
void ReportTaskEvent(const std::wstring& name, float elapsed, const std::wstring& reason, ExtraProperties extra);

// One "TxEventClick" with the name and click type "Button".
void ReportClickEvent(ExtraProperties extra, const std::wstring& name);

// The "TxEventView" named "安装中".
void ReportViewEvent(ExtraProperties extra);

// "AppCrashed" with the reason "崩溃".
void ReportCrash();

// The crash filter's report: installed with platform::InstallCrashHandler, it takes
// the place of ReportTaskEvent("崩溃退出", 0, "", {"AB": "IN"}) followed by
// ReportCrash, which a fatal-signal handler cannot run safely (they allocate, take
// locks the crashed thread may hold, and their upload thread dies with the process).
// It writes the records still pending, then those two events as InitAnalytics
// prepared them (with the time of the crash), to the tracker's staging file; the next
// run sends them first. Async-signal-safe. Does nothing when analytics are off or no
// tracker was initialised, and only its first call in a process writes anything.
void SaveCrashReport();

// The published tracker (a wrapper), or null. For tests and diagnostics.
std::shared_ptr<AnalyticsTracker> CurrentTracker();

}  // namespace tarvex::analytics
