/*
 * Forwards each tracker operation from the wrapper to the implementation it owns. The event
 * operations are generated from the shared event list and pass through Forward, which stops every
 * exception. setLocale and getPrimaryDistinctId call the implementation directly and do nothing,
 * or return an empty string, when there is none.
 */
#include "analytics/tracker/analytics_tracker.h"

#include <cstdio>

namespace tarvex::analytics {

// The operation name is only printed. The implementation's getTrackLogger decides whether a
// failure is reported at all, and the report is the same whatever the exception was.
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

// #name turns the operation into its printed name, so a failing trackClick prints "Failed to
// trackClick".
#define TARVEX_ANALYTICS_TRACKER_FORWARD(name, parameters, arguments) \
  void AnalyticsTrackerWrapper::name parameters {                     \
    Forward(#name, [&](AnalyticsTracker& t) { t.name arguments; });   \
  }
TARVEX_ANALYTICS_TRACKER_EVENTS(TARVEX_ANALYTICS_TRACKER_FORWARD)
#undef TARVEX_ANALYTICS_TRACKER_FORWARD

void AnalyticsTrackerWrapper::setLocale(const std::string& locale) {
  if (implementation_) implementation_->setLocale(locale);
}

std::string AnalyticsTrackerWrapper::getPrimaryDistinctId() {
  return implementation_ ? implementation_->getPrimaryDistinctId() : std::string();
}

}  // namespace tarvex::analytics
