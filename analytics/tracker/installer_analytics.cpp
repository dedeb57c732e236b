/*
 * Keeps one process-wide tracker handle, read and replaced only under a mutex, and turns the
 * installer's wide-string reports into tracker calls. InitAnalytics builds and initialises the
 * implementation, renders the crash records, wraps it and swaps it into the handle. Each report
 * checks the settings flag, copies the handle under the lock, fills a fresh context with the AB
 * group for its one event type, and calls the tracker outside the lock. ShutdownAnalytics only
 * empties the handle, so the tracker is destroyed by whichever holder lets go of it last.
 */
#include "analytics/tracker/installer_analytics.h"

#include <mutex>
#include <utility>
#include <vector>

#include "analytics/core/staging_queue.h"
#include "analytics/tracker/analytics_tracker_impl.h"
#include "analytics/tracker/tx_exception.h"
#include "platform/codepage.h"
#include "src/core/installer_settings.h"

namespace tarvex::analytics {
namespace {

// A function-local static is built on first call, and C++11 makes that first construction
// thread-safe.
std::mutex& HandleMutex() {
  static std::mutex mutex;
  return mutex;
}

// Callers only ever receive copies of this pointer, so a tracker stays alive as long as any copy
// does, even after the handle is emptied.
std::shared_ptr<AnalyticsTracker>& Handle() {
  static std::shared_ptr<AnalyticsTracker> handle;
  return handle;
}

// Read afresh at each call, so switching the setting off after start-up silences the very next
// report and shutdown.
bool AnalyticsEnabled() { return InstallerSettings::Instance().IsEnableAppAnalytics; }

std::string Utf8(const std::wstring& text) { return platform::WideToMultiByte(text, platform::kCodePageUtf8); }

// Files the "AB" group for the event types. A group that fails the AB rule is left
// out rather than stopping the event.
void AttachAbGroup(const ExtraProperties& extra, const std::vector<std::int32_t>& types, TxContextProperties& context) {
  // Only the "AB" key is looked up; any other key in the map is never read.
  const auto group = extra.find(L"AB");
  if (group == extra.end()) return;
  const std::string value = Utf8(group->second);
  // The rule answers false for an empty value but throws for others, for example "in". setProperty
  // can throw as well. Every refusal ends here and leaves the context as it was, so the event is
  // still sent without the group.
  try {
    if (isValidABValue(value)) context.setProperty(types, "txc_ab", value);
  } catch (const TxException&) {
  }
}

// The result is fixed at Success, and there is no way for a caller to report any other outcome.
TxEventTask TaskEvent(const std::wstring& name, float elapsed, const std::wstring& reason) {
  TxEventTask event;
  event.name = Utf8(name);
  event.reason = Utf8(reason);
  event.elapsed = elapsed;
  event.result = TxResult::Success;
  return event;
}

// What the crash filter reports: "崩溃退出" as ReportTaskEvent sends it, then
// ReportCrash. Rendered now, because a crash leaves no safe way to build them.
void PrepareCrashReport(AnalyticsTrackerImpl& tracker) {
  // prepareCrashReport returns false when there is no SDK core or crash file, and that result is
  // ignored. Any throw is swallowed too, so InitAnalytics still publishes the tracker.
  try {
    TxContextProperties context;
    // The group is the one the crash filter's task event is documented to carry, {"AB": "IN"},
    // filed for Task only.
    AttachAbGroup({{L"AB", L"IN"}}, {TxEventType::Task}, context);
    tracker.prepareCrashReport(TaskEvent(L"崩溃退出", 0, L""), context, Utf8(L"崩溃"));
  } catch (...) {
  }
}

}  // namespace

std::shared_ptr<AnalyticsTracker> CurrentTracker() {
  // The copy is taken under the lock, so the caller's reference stays valid even if
  // ShutdownAnalytics runs immediately afterwards.
  std::lock_guard lock(HandleMutex());
  return Handle();
}

void InitAnalytics() {
  // With analytics off, nothing is constructed at all, so no data folder is created.
  if (!AnalyticsEnabled()) return;
  const InstallerSettings& settings = InstallerSettings::Instance();
  TrackerConfig config;
  config.appName = Utf8(settings.ProductName + settings.DlAppNameSuffix);
  config.appVersion = Utf8(settings.ProductVersion);
  config.appStore = Utf8(settings.InstallerFileName);
  config.dlAppId = Utf8(settings.ProductName);
  config.dlAppVersion = Utf8(settings.m_DlAppVersion);
  config.edition = 0;
  // Construction only copies the config. Everything that can fail happens in init, which may stop
  // partway and still leave a tracker that can be published.
  auto implementation = std::make_unique<AnalyticsTrackerImpl>(config);
  try {
    implementation->init();
  } catch (...) {
  }
  // This must run after init, because the records it renders use the identity and common
  // properties that init set up.
  PrepareCrashReport(*implementation);
  auto wrapper = std::make_shared<AnalyticsTrackerWrapper>(std::move(implementation));
  std::shared_ptr<AnalyticsTracker> previous;
  {
    std::lock_guard lock(HandleMutex());
    // The old tracker's destructor flushes and joins its send threads, which can take up to a
    // batch's time-out. It runs after the lock is released so that concurrent CurrentTracker calls
    // are not blocked meanwhile.
    previous = std::exchange(Handle(), std::move(wrapper));
  }
  // `previous` is destroyed here, outside the lock.
}

void ShutdownAnalytics() {
  if (!AnalyticsEnabled()) return;
  std::shared_ptr<AnalyticsTracker> tracker;
  {
    std::lock_guard lock(HandleMutex());
    // Swapping with an empty local leaves the handle null. The tracker is released at the end of
    // this scope only if no report still holds a copy.
    tracker.swap(Handle());
  }
  // The tracker goes when the last report still running lets go of it.
}

void ReportTaskEvent(const std::wstring& name, float elapsed, const std::wstring& reason, ExtraProperties extra) {
  if (!AnalyticsEnabled()) return;
  // This local copy keeps the tracker alive for the whole call, even if a shutdown on another
  // thread empties the handle.
  const std::shared_ptr<AnalyticsTracker> tracker = CurrentTracker();
  if (!tracker) return;
  TxContextProperties context;
  AttachAbGroup(extra, {TxEventType::Task}, context);
  tracker->trackTask(TaskEvent(name, elapsed, reason), context);
}

void ReportClickEvent(ExtraProperties extra, const std::wstring& name) {
  if (!AnalyticsEnabled()) return;
  const std::shared_ptr<AnalyticsTracker> tracker = CurrentTracker();
  if (!tracker) return;
  TxContextProperties context;
  AttachAbGroup(extra, {TxEventType::Click}, context);
  TxEventClick event;
  event.name = Utf8(name);
  // The click type is always Button, and only the name comes from the caller.
  event.clickType = TxClickType::Button;
  tracker->trackClick(event, context);
}

void ReportViewEvent(ExtraProperties extra) {
  if (!AnalyticsEnabled()) return;
  const std::shared_ptr<AnalyticsTracker> tracker = CurrentTracker();
  if (!tracker) return;
  TxContextProperties context;
  AttachAbGroup(extra, {TxEventType::View}, context);
  TxEventView event;
  // The view name is fixed, and the caller supplies only the AB group.
  event.name = Utf8(L"安装中");
  tracker->trackView(event, context);
}

void ReportCrash() {
  if (!AnalyticsEnabled()) return;
  const std::shared_ptr<AnalyticsTracker> tracker = CurrentTracker();
  if (!tracker) return;
  tracker->trackCrash(Utf8(L"崩溃"));
}

void SaveCrashReport() {
  if (!AnalyticsEnabled()) return;
  // This works on the staging queue's static armed state rather than on the handle, so no lock is
  // taken on this crash path.
  analytics_core::EventStagingQueue::SaveArmedQueueForCrash();
}

}  // namespace tarvex::analytics
