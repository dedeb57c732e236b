#include "analytics/tracker/analytics_tracker.h"

#include <cstdio>

namespace tarvex::analytics {

template <typename Call>
void AnalyticsTrackerWrapper::Forward(const char* operation, Call&& call) {
  if (!implementation_) return;
  try {
    call(*implementation_);
  } catch (...) {
    if (implementation_->getTrackLogger() != nullptr) {
      std::printf("Failed to %s\n", operation);
      std::fflush(stdout);
    }
  }
}

void AnalyticsTrackerWrapper::trackActivity(const TxContextProperties& context) {
  Forward("trackActivity", [&](AnalyticsTracker& t) { t.trackActivity(context); });
}
void AnalyticsTrackerWrapper::trackLaunch(const TxContextProperties& context) {
  Forward("trackLaunch", [&](AnalyticsTracker& t) { t.trackLaunch(context); });
}
void AnalyticsTrackerWrapper::trackLogin(const TxUserInfo& user, bool success, const std::string& reason,
                                         const TxContextProperties& context) {
  Forward("trackLogin", [&](AnalyticsTracker& t) { t.trackLogin(user, success, reason, context); });
}
void AnalyticsTrackerWrapper::trackClick(const TxEventClick& event, const TxContextProperties& context) {
  Forward("trackClick", [&](AnalyticsTracker& t) { t.trackClick(event, context); });
}
void AnalyticsTrackerWrapper::trackView(const TxEventView& event, const TxContextProperties& context) {
  Forward("trackView", [&](AnalyticsTracker& t) { t.trackView(event, context); });
}
void AnalyticsTrackerWrapper::trackCashier(const TxEventCashier& event, const TxContextProperties& context) {
  Forward("trackCashier", [&](AnalyticsTracker& t) { t.trackCashier(event, context); });
}
void AnalyticsTrackerWrapper::trackShare(const TxEventShare& event, const TxContextProperties& context) {
  Forward("trackShare", [&](AnalyticsTracker& t) { t.trackShare(event, context); });
}
void AnalyticsTrackerWrapper::trackTask(const TxEventTask& event, const TxContextProperties& context) {
  Forward("trackTask", [&](AnalyticsTracker& t) { t.trackTask(event, context); });
}
void AnalyticsTrackerWrapper::trackFile(const TxEventFile& event, const TxContextProperties& context) {
  Forward("trackFile", [&](AnalyticsTracker& t) { t.trackFile(event, context); });
}
void AnalyticsTrackerWrapper::trackOrder(const TxEventOrder& event, const TxContextProperties& context) {
  Forward("trackOrder", [&](AnalyticsTracker& t) { t.trackOrder(event, context); });
}
void AnalyticsTrackerWrapper::trackPayment(const TxEventPayment& event, const TxContextProperties& context) {
  Forward("trackPayment", [&](AnalyticsTracker& t) { t.trackPayment(event, context); });
}
void AnalyticsTrackerWrapper::trackUninstall(const std::string& reason, const TxContextProperties& context) {
  Forward("trackUninstall", [&](AnalyticsTracker& t) { t.trackUninstall(reason, context); });
}
void AnalyticsTrackerWrapper::trackCrash(const std::string& reason) {
  Forward("trackCrash", [&](AnalyticsTracker& t) { t.trackCrash(reason); });
}
void AnalyticsTrackerWrapper::trackUpdate(const TxEventUpdate& event, const TxContextProperties& context) {
  Forward("trackUpdate", [&](AnalyticsTracker& t) { t.trackUpdate(event, context); });
}
void AnalyticsTrackerWrapper::trackAppOpenNotification(const TxEventAppOpenNotification* notification,
                                                       const TxContextProperties& context) {
  Forward("trackAppOpenNotification", [&](AnalyticsTracker& t) { t.trackAppOpenNotification(notification, context); });
}

void AnalyticsTrackerWrapper::setLocale(const std::string& locale) {
  if (implementation_) implementation_->setLocale(locale);
}

std::string AnalyticsTrackerWrapper::getPrimaryDistinctId() {
  return implementation_ ? implementation_->getPrimaryDistinctId() : std::string();
}

}  // namespace tarvex::analytics
