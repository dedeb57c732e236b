// A private debug-output channel that the process's trace lines go to.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/debug_output.h"
#include "testing/scoped_env.h"

namespace tarvex_test {

// Binds the channel "tarvex-test-<tag>-<pid>" and points TARVEX_DEBUG_CHANNEL at it for
// the life of the object, so that parallel runs of a suite never hear each other. The
// tag tells the tests of one program apart.
class TraceCapture {
 public:
  explicit TraceCapture(const std::string& tag);

  // Whether the channel is bound; a test that depends on it asserts this first.
  bool ok() const { return listener_.ok(); }
  const std::string& channel() const { return channel_; }
  // The next line received within `timeout_ms`, or nothing.
  std::optional<std::string> Next(int timeout_ms = 3000) {
    return listener_.Receive(std::chrono::milliseconds(timeout_ms));
  }

 private:
  std::string channel_;
  platform::DebugOutputListener listener_;
  ScopedEnv env_;
};

}  // namespace tarvex_test
