// Reading JSON text that comes from disk or the network.
//
// jsoncpp's strict reader throws (std::exception) when the input nests deeper than
// its stack limit, and it recurses once per level. Data from a file or a request can
// be anything, so every such parse goes through ParseUntrustedJson, which bounds the
// nesting well below what any record needs and stops every throw inside.
//
// Pure function of its input; any thread.
#pragma once

#include <json/json.h>

#include <string>
#include <string_view>

namespace analytics_core {

// The deepest nesting accepted. A batch is array > record > properties > list, so
// four levels are in use; the rest is room for records of other programs.
inline constexpr unsigned kMaxJsonNesting = 64;

// Parses `text` with jsoncpp's strict rules (one value, no comments, no duplicate
// keys, nothing after it) and at most kMaxJsonNesting levels. True with the value in
// `value`; false with a one-line reason in `error` (for instance "nested deeper than
// 64 levels"). Never throws; `value` is unspecified on failure.
bool ParseUntrustedJson(std::string_view text, Json::Value& value, std::string& error);

}  // namespace analytics_core
