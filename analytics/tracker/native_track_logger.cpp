/*
 * Opens the tracker's journal file, replacing any file opened earlier.
 */
#include "analytics/tracker/native_track_logger.h"

namespace tarvex::analytics {

bool NativeTrackLogger::open(const std::string& path) {
  file_.reset(std::fopen(path.c_str(), "a+e"));
  return file_ != nullptr;
}

}  // namespace tarvex::analytics
