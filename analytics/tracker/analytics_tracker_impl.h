// AnalyticsTrackerImpl: validates each event, builds its properties, keeps the
// analytics identity and decides when queued records are sent.
//
// Construction only copies the configuration; everything that can fail happens in
// init(), which throws TxException ("appName is empty", "appVersion is empty",
// "appStore is empty", "analytics_core::Sdk::Init is failed", or an edition refusal)
// and leaves the tracker usable in whatever state it reached: operations that need the
// SDK core then do nothing, and each event operation still validates its record.
//
// Sending. Every event operation ends with the send step: when the last upload
// succeeded, queued records are flushed (or only marked pending) on the calling
// thread; otherwise on a send thread of this tracker, so that the caller never waits
// for a failing server. All sends of the process are serialised by one send mutex,
// taken before the staging queue's own locks. The destructor stops send threads that
// have not started sending and joins them all, so none outlives the tracker; a thread
// in the middle of a batch holds it up for at most that batch's transfer time-out.
// Records still queued at destruction go to the SDK core's staging file, which sits
// in the tracker's local folder (<appName>_TXSStaging.txt) and is sent first by the
// next run.
//
// Threads: init, setLocale and the destructor run alone (the UI thread); event
// operations may run on several threads at once, as the SDK core's queue allows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "analytics/core/staging_queue.h"
#include "analytics/tracker/analytics_tracker.h"
#include "analytics/tracker/native_track_logger.h"
#include "analytics/tracker/tracker_state.h"

namespace tarvex::analytics {

struct TrackerConfig {
  std::string appName;     // required
  std::string appVersion;  // required
  std::string appStore;    // required
  std::string dlAppId;
  std::string dlAppVersion;
  std::string logFilePath;   // empty: <local folder><appName>_TXSLog.txt
  std::int32_t edition = 0;  // 0 china, 1 overseas
  std::string serverUrl;     // empty: DefaultCollectionEndpoint()
};

// Where the tracker finds "Set.ini", and the upload time-out; tests point them
// elsewhere.
struct TrackerEnvironment {
  std::filesystem::path executable_path;  // empty: the running executable
  std::chrono::milliseconds post_timeout = analytics_core::kPostTimeout;
};

// $TARVEX_ANALYTICS_URL when set and not empty, else the build's default endpoint,
// an https URL whose path and query are "/sa?project=pc".
std::string DefaultCollectionEndpoint();

class AnalyticsTrackerImpl final : public AnalyticsTracker {
 public:
  explicit AnalyticsTrackerImpl(const TrackerConfig& config, TrackerEnvironment environment = {});
  ~AnalyticsTrackerImpl() override;
  AnalyticsTrackerImpl(const AnalyticsTrackerImpl&) = delete;
  AnalyticsTrackerImpl& operator=(const AnalyticsTrackerImpl&) = delete;

  void init();

  TARVEX_ANALYTICS_TRACKER_EVENTS(TARVEX_ANALYTICS_TRACKER_OVERRIDE)
  void setLocale(const std::string& locale) override;

  // Prepares the crash save of the SDK core's staging queue (see
  // EventStagingQueue::PrepareCrashSave): the records that trackTask(exitTask,
  // context) and trackCrash(crashReason) would queue now, rendered in advance, so
  // that a crash filter can write them without building anything. Their time is the
  // time of the crash. Reads the staging file now. False, with nothing prepared,
  // without an SDK core or when the crash file cannot be opened; throws TxException
  // as trackTask does for a task without a name. Call again after a change of the
  // identity or the common properties. The tracker's thread.
  bool prepareCrashReport(const TxEventTask& exitTask, const TxContextProperties& context,
                          const std::string& crashReason);
  std::string getPrimaryDistinctId() override { return state_->PrimaryDistinctId; }
  TrackLogger* getTrackLogger() override { return logger_.get(); }

  // For tests and diagnostics; the tracker's thread only.
  const TrackerState& state() const { return *state_; }
  const std::string& serverUrl() const { return serverUrl_; }
  std::string stagingPath() const;
  // Joins send threads that have finished; the number still running.
  std::size_t pendingSendThreads();

 private:
  void buildCommonProperties();
  // The end of an event that counts towards the next send and does not send at once:
  // the context's properties follow the event's own, the record is queued as
  // `event_name`, counted, and the send step runs.
  void queueCountedEvent(const char* event_name, TxEventType type, analytics_core::PropertiesNode& node,
                         const TxContextProperties& context);
  void scheduleSend(bool flushNow);
  void sendPending(bool flushNow);
  void startSendThread(bool flushNow);
  void joinSendThreads();
  // Joins and forgets the send threads that have finished; the number left. The caller
  // holds sendThreadsMutex_.
  std::size_t joinFinishedSendThreads();

  std::string serverUrl_;
  std::string appName_;
  std::string appVersion_;
  std::string appStore_;
  std::string dlAppId_;
  std::string dlAppVersion_;
  std::unique_ptr<NativeTrackLogger> logger_;
  std::int32_t edition_ = 0;
  std::unique_ptr<TrackerState> state_;
  TrackerEnvironment environment_;

  struct SendThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex sendThreadsMutex_;
  std::list<SendThread> sendThreads_;
  std::atomic<bool> closing_{false};
};

}  // namespace tarvex::analytics
