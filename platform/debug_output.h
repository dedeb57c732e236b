// The debug-output channel: where trace lines go so that a viewer can read them.
//
// Every line is one datagram on a Unix datagram socket in the abstract namespace.
// The channel's name is "tarvex-debug-output", or the value of the environment
// variable TARVEX_DEBUG_CHANNEL when it is set and not empty, read at every send so
// that a test can bind a channel of its own.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

inline constexpr std::string_view kDefaultDebugChannel = "tarvex-debug-output";

// The channel name in force now (see above).
std::string DebugChannelName();

// Sends one line, as given, as one datagram. Any thread may call; lines from
// different threads never mix within a datagram. When nothing listens, the send
// fails at once and is ignored. When the listener falls behind and its queue is
// full, the send waits at most one second and then drops the line, so logging can
// never stall the caller for long. Lines larger than the socket allows are dropped.
void OutputDebugText(std::string_view utf8_line);

// The receiving end, for viewers and tests. It binds the channel name; only one
// listener can hold a name at a time. Not thread-safe: one thread receives.
class DebugOutputListener {
 public:
  // Binds `channel_name`. Check `ok()`: binding fails when another listener holds
  // the name; `error()` then gives the errno value.
  explicit DebugOutputListener(std::string channel_name = DebugChannelName());

  DebugOutputListener(const DebugOutputListener&) = delete;
  DebugOutputListener& operator=(const DebugOutputListener&) = delete;

  bool ok() const { return socket_.valid(); }
  int error() const { return error_; }
  const std::string& channel_name() const { return channel_name_; }

  // Waits up to `timeout` (forever when negative) for the next line and returns it
  // whole, or nothing on time-out or error.
  std::optional<std::string> Receive(std::chrono::milliseconds timeout);

 private:
  std::string channel_name_;
  UniqueFd socket_;
  int error_ = 0;
};

}  // namespace platform
