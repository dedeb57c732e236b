// Helpers shared by the core tests: temporary folders, environment overrides and a
// private debug-output channel.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/debug_output.h"

namespace tarvex_test {

// A fresh folder under the system temporary folder, removed with its content.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvex-core-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullptr, unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1); else ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Binds a debug-output channel of this test's own and points the process at it.
class TraceCapture {
 public:
  explicit TraceCapture(const std::string& tag)
      : channel_("tarvex-core-test-" + tag + "-" + std::to_string(::getpid())),
        listener_(channel_),
        env_("TARVEX_DEBUG_CHANNEL", channel_.c_str()) {}
  bool ok() const { return listener_.ok(); }
  const std::string& channel() const { return channel_; }
  std::optional<std::string> Next(int timeout_ms = 3000) {
    return listener_.Receive(std::chrono::milliseconds(timeout_ms));
  }

 private:
  std::string channel_;
  platform::DebugOutputListener listener_;
  ScopedEnv env_;
};

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

}  // namespace tarvex_test
