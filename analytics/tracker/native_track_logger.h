// NativeTrackLogger: the tracker's journal file. This program never writes to it; its
// existence only decides whether the wrapper prints failure lines.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "analytics/tracker/analytics_tracker.h"
#include "platform/handle_owners.h"

namespace tarvex::analytics {

class NativeTrackLogger final : public TrackLogger {
 public:
  NativeTrackLogger() = default;
  ~NativeTrackLogger() override = default;
  NativeTrackLogger(const NativeTrackLogger&) = delete;
  NativeTrackLogger& operator=(const NativeTrackLogger&) = delete;

  // Opens `path` for reading and appending, creating it empty when missing; closes a
  // file opened before. False when it cannot be opened. One thread at a time.
  bool open(const std::string& path) override;
  void close() override { file_.reset(); }
  bool isOpen() const override { return file_ != nullptr; }

 private:
  platform::UniqueFile file_;
};

}  // namespace tarvex::analytics
