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

class AnalyticsTracker {
 public:
  virtual ~AnalyticsTracker() = default;
  virtual void trackActivity(const TxContextProperties& context) = 0;
  virtual void trackLaunch(const TxContextProperties& context) = 0;
  virtual void trackLogin(const TxUserInfo& user, bool success, const std::string& reason,
                          const TxContextProperties& context) = 0;
  virtual void trackClick(const TxEventClick& event, const TxContextProperties& context) = 0;
  virtual void trackView(const TxEventView& event, const TxContextProperties& context) = 0;
  virtual void trackCashier(const TxEventCashier& event, const TxContextProperties& context) = 0;
  virtual void trackShare(const TxEventShare& event, const TxContextProperties& context) = 0;
  virtual void trackTask(const TxEventTask& event, const TxContextProperties& context) = 0;
  virtual void trackFile(const TxEventFile& event, const TxContextProperties& context) = 0;
  virtual void trackOrder(const TxEventOrder& event, const TxContextProperties& context) = 0;
  virtual void trackPayment(const TxEventPayment& event, const TxContextProperties& context) = 0;
  virtual void trackUninstall(const std::string& reason, const TxContextProperties& context) = 0;
  virtual void trackCrash(const std::string& reason) = 0;
  virtual void trackUpdate(const TxEventUpdate& event, const TxContextProperties& context) = 0;
  // `notification` may be null (refused with a TxException).
  virtual void trackAppOpenNotification(const TxEventAppOpenNotification* notification,
                                        const TxContextProperties& context) = 0;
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

  void trackActivity(const TxContextProperties& context) override;
  void trackLaunch(const TxContextProperties& context) override;
  void trackLogin(const TxUserInfo& user, bool success, const std::string& reason,
                  const TxContextProperties& context) override;
  void trackClick(const TxEventClick& event, const TxContextProperties& context) override;
  void trackView(const TxEventView& event, const TxContextProperties& context) override;
  void trackCashier(const TxEventCashier& event, const TxContextProperties& context) override;
  void trackShare(const TxEventShare& event, const TxContextProperties& context) override;
  void trackTask(const TxEventTask& event, const TxContextProperties& context) override;
  void trackFile(const TxEventFile& event, const TxContextProperties& context) override;
  void trackOrder(const TxEventOrder& event, const TxContextProperties& context) override;
  void trackPayment(const TxEventPayment& event, const TxContextProperties& context) override;
  void trackUninstall(const std::string& reason, const TxContextProperties& context) override;
  void trackCrash(const std::string& reason) override;
  void trackUpdate(const TxEventUpdate& event, const TxContextProperties& context) override;
  void trackAppOpenNotification(const TxEventAppOpenNotification* notification,
                                const TxContextProperties& context) override;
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
