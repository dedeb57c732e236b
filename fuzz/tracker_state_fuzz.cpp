// The tracker's state file: whatever it holds, the identity that comes out of it is
// one that every record can carry.
#include "analytics/core/properties.h"
#include "analytics/tracker/tracker_state.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = fuzz_support::Folder() / "state.ini";
  fuzz_support::WriteFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
  tarvex::analytics::TrackerState state;
  state.stateFilePath = path.string();
  state.loadIdentity();
  state.checkEndpoint("https://collector.invalid/sa?project=pc");
  const std::string& identity = state.isLogined ? state.UserId : state.DistinctId;
  fuzz_support::Check(!identity.empty() && identity.size() <= 255, "an identity of 1 to 255 bytes");
  fuzz_support::Check(analytics_core::IsAcceptableUtf8(state.DistinctId), "a distinct id a record can carry");
  fuzz_support::Check(analytics_core::IsAcceptableUtf8(state.UserId), "a user id a record can carry");
  return 0;
}
