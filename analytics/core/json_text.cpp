/*
 * Wraps jsoncpp's strict reader so that text from any source yields either a value or a one-line
 * reason, with no exception escaping; each call builds its own reader, so calls share no state.
 */
#include "analytics/core/json_text.h"

#include <exception>
#include <memory>

namespace analytics_core {

bool ParseUntrustedJson(std::string_view text, Json::Value& value, std::string& error) {
  try {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // Replaces the stack limit that the strict preset sets, so deeper input throws and reaches the
    // catch below.
    builder.settings_["stackLimit"] = kMaxJsonNesting;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return true;
    error = errors.empty() ? std::string("not JSON") : errors;
  } catch (const std::exception& exception) {
    // jsoncpp's only throw for data is its stack limit; anything else (memory) is
    // refused the same way.
    const std::string_view what = exception.what();
    error = what.find("stackLimit") != std::string_view::npos
                ? "nested deeper than " + std::to_string(kMaxJsonNesting) + " levels"
                : std::string(what);
  }
  // Turns multi-line jsoncpp messages into one line, then trims the spaces that a final line end
  // leaves.
  for (char& c : error) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!error.empty() && error.back() == ' ') error.pop_back();
  return false;
}

}  // namespace analytics_core
