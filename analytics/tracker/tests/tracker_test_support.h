// Helpers shared by the tracker tests: reading what the SDK core queued, and catching
// the tracker's refusals.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "analytics/core/sdk.h"
#include "analytics/tracker/tx_exception.h"
#include "testing/files.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/trace_capture.h"

namespace tarvex_test {

inline Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
    ADD_FAILURE() << "not JSON: " << text << " (" << errors << ")";
  }
  return value;
}

// The records the SDK core holds in its queue, parsed; empty without an SDK core.
inline std::vector<Json::Value> QueuedRecords() {
  std::vector<Json::Value> records;
  if (!analytics_core::Sdk::instance || !analytics_core::Sdk::instance->staging_queue) return records;
  for (const auto& text : analytics_core::Sdk::instance->staging_queue->Snapshot()) records.push_back(ParseJson(text));
  return records;
}

// The message and function name of the TxException that `call` throws; "no exception"
// when it throws nothing.
template <typename Call>
std::pair<std::string, std::string> RefusalOf(Call&& call) {
  try {
    call();
  } catch (const tarvex::analytics::TxException& refusal) {
    return {refusal.what(), refusal.function()};
  }
  return {"no exception", ""};
}

}  // namespace tarvex_test
