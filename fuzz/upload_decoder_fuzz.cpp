// The collector's upload decoder: any request body decodes or is refused with a
// reason, and never throws.
#include <string_view>

#include "analytics/collector/batch_decoding.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto result =
      analytics_collector::DecodeRequestBody(std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz_support::Check(result.ok != !result.error.empty(), "a refusal has a reason");
  for (const auto& record : result.batch.records) fuzz_support::Check(record.value.isObject(), "records are objects");
  return 0;
}
