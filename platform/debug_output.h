// The debug-output channel: where trace lines go so that a viewer can read them.
//
// Every line is one datagram on a Unix datagram socket. The socket is the file
// ".CHANNEL.sock" in the user's runtime folder (platform::UserRuntimePath:
// $XDG_RUNTIME_DIR, /run/user/<euid> or the home folder, whichever is private to
// the effective user). CHANNEL is "tarvex-debug-output", or the value of the
// environment variable TARVEX_DEBUG_CHANNEL when it is set and not empty; both are
// read at every send, so that a test can bind a channel of its own.
//
// Lines carry paths, addresses and command lines. Only the effective user and root
// can create a socket in that folder, so a line only ever reaches a listener that
// runs as the same user or as root; a listener of any other user receives nothing.
// Without a private runtime folder nothing is sent and nobody can listen.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

inline constexpr std::string_view kDefaultDebugChannel = "tarvex-debug-output";

// The channel name in force now (see above).
std::string DebugChannelName();

// Where the socket of `channel_name` lives for this user; empty when the user has
// no private runtime folder or the path is too long for a socket address.
std::filesystem::path DebugChannelPath(std::string_view channel_name);

// Sends one line, as given, as one datagram. Any thread may call; lines from
// different threads never mix within a datagram. When nothing listens, the send
// fails at once and is ignored. When the listener falls behind and its queue is
// full, the send waits at most one second and then drops the line, so logging can
// never stall the caller for long. Lines larger than the socket allows are dropped.
void OutputDebugText(std::string_view utf8_line);

// The receiving end, for viewers and tests. It binds the channel's socket; only one
// listener can hold a channel at a time. A socket file left behind by a listener
// that died is taken over; the socket file is removed when the listener goes.
// Not thread-safe: one thread receives.
class DebugOutputListener {
 public:
  // Binds `channel_name`. Check `ok()`: binding fails when another listener holds
  // the channel (EADDRINUSE) or the user has no private runtime folder (EACCES);
  // `error()` then gives the errno value.
  explicit DebugOutputListener(std::string channel_name = DebugChannelName());
  ~DebugOutputListener();

  DebugOutputListener(const DebugOutputListener&) = delete;
  DebugOutputListener& operator=(const DebugOutputListener&) = delete;

  bool ok() const { return socket_.valid(); }
  int error() const { return error_; }
  const std::string& channel_name() const { return channel_name_; }
  // The socket file, once bound.
  const std::filesystem::path& socket_path() const { return socket_path_; }

  // Waits up to `timeout` (forever when negative) for the next line and returns it
  // whole, or nothing on time-out or error.
  std::optional<std::string> Receive(std::chrono::milliseconds timeout);

 private:
  std::string channel_name_;
  std::filesystem::path socket_path_;
  ino_t socket_inode_ = 0;
  UniqueFd socket_;
  int error_ = 0;
};

}  // namespace platform
