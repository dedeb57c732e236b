// The property checks and the JSON rendering: a property set built from arbitrary
// keys and values either is refused by the checks or renders to JSON that reads back.
#include <fuzzer/FuzzedDataProvider.h>

#include "analytics/core/json_text.h"
#include "analytics/core/properties.h"
#include "fuzz/fuzz_support.h"

using analytics_core::PropertiesNode;

// Runs once before any input, so the refusals that the property checks report on std::cerr stay
// silent on every run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::QuietStandardError();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  PropertiesNode node;
  analytics_core::utils::ObjectNode record;
  // Each pass takes a key, then a choice from 0 to 7, so the input itself decides how many
  // properties are put and of which kinds.
  while (input.remaining_bytes() > 0) {
    const std::string key = input.ConsumeRandomLengthString(120);
    switch (input.ConsumeIntegralInRange(0, 7)) {
      case 0: node.PutNumber(key, input.ConsumeFloatingPoint<double>()); break;
      case 1: node.PutInteger(key, input.ConsumeIntegral<std::int64_t>()); break;
      case 2: node.PutString(key, input.ConsumeRandomLengthString(9000)); break;
      case 3: node.PutBool(key, input.ConsumeBool()); break;
      case 4: node.PutList(key, {input.ConsumeRandomLengthString(64), input.ConsumeRandomLengthString(64)}); break;
      case 5:
        node.PutDateTime(key, input.ConsumeIntegral<std::int64_t>(), input.ConsumeIntegral<std::int32_t>());
        break;
      // Cases 6 and 7 only run the name and identifier checks on the key; they add nothing to the
      // node.
      case 6: analytics_core::CheckVariableName("Property Key", key); break;
      case 7: analytics_core::CheckIdentifier("Distinct ID", key); break;
    }
  }
  // A set that the checks refuse ends the run quietly; only a set they accept must render to JSON.
  if (!node.ValidateProperties()) return 0;
  record.PutObject("properties", node);
  record.PutString("distinct_id", "fuzz");
  const std::string text = record.ToJsonText();
  Json::Value value;
  std::string error;
  fuzz_support::Check(analytics_core::ParseUntrustedJson(text, value, error) && value.isObject(),
                      "a checked property set renders to JSON");
  // A properties object with fewer members than the node holds means the rendering dropped a
  // property.
  fuzz_support::Check(value["properties"].size() == node.size(), "every property is rendered");
  return 0;
}
