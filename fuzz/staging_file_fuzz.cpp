// The staging-file loader: whatever the file holds, the queue keeps only whole
// records and writes back a file of whole records.
#include <string>

#include "analytics/core/json_text.h"
#include "analytics/core/staging_queue.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::QuietStandardError();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = fuzz_support::Folder() / "staging.txt";
  fuzz_support::WriteFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
  // Nothing is sent: Close loads the file and writes the queue back.
  analytics_core::EventStagingQueue queue(path.string(), "http://127.0.0.1:1/sa?project=pc");
  queue.Close();
  const std::string written = fuzz_support::ReadFile(path);
  for (std::size_t start = 0; start < written.size();) {
    const std::size_t end = written.find("\r\n", start);
    fuzz_support::Check(end != std::string::npos, "every line ends in CR LF");
    Json::Value value;
    std::string error;
    fuzz_support::Check(
        analytics_core::ParseUntrustedJson(std::string_view(written).substr(start, end - start), value, error) &&
            value.isObject(),
        "every kept line is a whole JSON object");
    start = end + 2;
  }
  return 0;
}
