// AnalyticsTracker: the tracker interface, and the wrapper through which the installer
// reaches it.
//
// Every string is narrow UTF-8. The event operations (trackActivity to
// trackAppOpenNotification) validate their record and may throw TxException; the
// wrapper stops every exception, so a caller holding the wrapper never sees one.
//
// Threads: the installer calls from its UI thread, the crash handler from any thread,
// the downloader's task events from its worker. The implementation's event operations
// take no lock of their own (see AnalyticsTrackerImpl).
#pragma once

#include <memory>
#include <string>

#include "analytics/tracker/tx_context_properties.h"
#include "analytics/tracker/tx_events.h"

namespace tarvex::analytics {

// A track journal. Opening creates the file empty when it does not exist and keeps
// it open for reading and appending; closing closes it.
class TrackLogger {
 public:
  virtual ~TrackLogger() = default;
  virtual bool open(const std::string& path) = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
};

// The event operations, one entry each: TARVEX_EVENT(name, parameters, arguments).
// The interface, its wrapper and its implementation declare them from this one list,
// and the wrapper's forwarding is made from it, so that none can miss an operation.
#define TARVEX_ANALYTICS_TRACKER_EVENTS(TARVEX_EVENT)                                                                 \
  TARVEX_EVENT(trackActivity, (const TxContextProperties& context), (context))                                        \
  TARVEX_EVENT(trackLaunch, (const TxContextProperties& context), (context))                                          \
  TARVEX_EVENT(trackLogin,                                                                                            \
               (const TxUserInfo& user, bool success, const std::string& reason, const TxContextProperties& context), \
               (user, success, reason, context))                                                                      \
  TARVEX_EVENT(trackClick, (const TxEventClick& event, const TxContextProperties& context), (event, context))         \
  TARVEX_EVENT(trackView, (const TxEventView& event, const TxContextProperties& context), (event, context))           \
  TARVEX_EVENT(trackCashier, (const TxEventCashier& event, const TxContextProperties& context), (event, context))     \
  TARVEX_EVENT(trackShare, (const TxEventShare& event, const TxContextProperties& context), (event, context))         \
  TARVEX_EVENT(trackTask, (const TxEventTask& event, const TxContextProperties& context), (event, context))           \
  TARVEX_EVENT(trackFile, (const TxEventFile& event, const TxContextProperties& context), (event, context))           \
  TARVEX_EVENT(trackOrder, (const TxEventOrder& event, const TxContextProperties& context), (event, context))         \
  TARVEX_EVENT(trackPayment, (const TxEventPayment& event, const TxContextProperties& context), (event, context))     \
  TARVEX_EVENT(trackUninstall, (const std::string& reason, const TxContextProperties& context), (reason, context))    \
  TARVEX_EVENT(trackCrash, (const std::string& reason), (reason))                                                     \
  TARVEX_EVENT(trackUpdate, (const TxEventUpdate& event, const TxContextProperties& context), (event, context))       \
  /* `notification` may be null (refused with a TxException). */                                                      \
  TARVEX_EVENT(trackAppOpenNotification,                                                                              \
               (const TxEventAppOpenNotification* notification, const TxContextProperties& context),                  \
               (notification, context))

// Declares the event operations in a class that implements the interface.
#define TARVEX_ANALYTICS_TRACKER_OVERRIDE(name, parameters, arguments) void name parameters override;

class AnalyticsTracker {
 public:
  virtual ~AnalyticsTracker() = default;
#define TARVEX_ANALYTICS_TRACKER_DECLARE(name, parameters, arguments) virtual void name parameters = 0;
  TARVEX_ANALYTICS_TRACKER_EVENTS(TARVEX_ANALYTICS_TRACKER_DECLARE)
#undef TARVEX_ANALYTICS_TRACKER_DECLARE
  virtual void setLocale(const std::string& locale) = 0;
  virtual std::string getPrimaryDistinctId() = 0;
  // The track journal, or null. Owned by the tracker.
  virtual TrackLogger* getTrackLogger() = 0;
};

// Owns an implementation and forwards to it. The event operations run inside a
// handler that catches every exception; when the implementation has a track journal,
// "Failed to <operation>" and a line end go to standard output. setLocale and
// getPrimaryDistinctId are forwarded as they are. Without an implementation every
// operation does nothing and getPrimaryDistinctId returns "". getTrackLogger returns
// null.
class AnalyticsTrackerWrapper final : public AnalyticsTracker {
 public:
  explicit AnalyticsTrackerWrapper(std::unique_ptr<AnalyticsTracker> implementation)
      : implementation_(std::move(implementation)) {}

  TARVEX_ANALYTICS_TRACKER_EVENTS(TARVEX_ANALYTICS_TRACKER_OVERRIDE)
  void setLocale(const std::string& locale) override;
  std::string getPrimaryDistinctId() override;
  TrackLogger* getTrackLogger() override { return nullptr; }

  AnalyticsTracker* implementation() const { return implementation_.get(); }

 private:
  template <typename Call>
  void Forward(const char* operation, Call&& call);

  std::unique_ptr<AnalyticsTracker> implementation_;
};

}  // namespace tarvex::analytics
