// Decoding of an analytics upload: the form body
//   "data_list=" + URL-encoded(Base64(gzip(JSON array of records))) + "&gzip=1"
// back to the records it carries.
//
// Every step is strict, so that a client that gets one layer wrong is caught rather
// than silently accepted: percent escapes need two hexadecimal digits, a raw "+" in
// the form means a space (which no Base64 text holds), Base64 must be the standard
// alphabet with "=" padding and no line breaks, the gzip stream must end exactly at
// the end of the data, and the JSON must be one array of objects with nothing after
// it (jsoncpp's strict mode), nested at most analytics_core::kMaxJsonNesting levels.
// Nothing here throws, whatever the body holds.
//
// Pure functions of their input; any thread.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace analytics_collector {

// One record of a batch.
struct Record {
  std::string text;  // the record's JSON text exactly as it appeared in the batch
  Json::Value value;
};

struct DecodedBatch {
  std::string json_text;  // the whole decoded array text
  std::vector<Record> records;
};

// The outcome of decoding a body: `batch` when `ok`, otherwise `error` says which
// layer failed and why.
struct DecodeResult {
  bool ok = false;
  std::string error;
  DecodedBatch batch;
};

// The most decompressed bytes one batch may expand to; more is refused as an error
// rather than held in memory.
inline constexpr std::size_t kMaxBatchTextBytes = 64 * 1024 * 1024;

// Decodes a request body: the form fields "data_list" (required, once) and "gzip"
// (required, "1"); other fields are ignored.
DecodeResult DecodeRequestBody(std::string_view body);

// The form fields of an application/x-www-form-urlencoded text (a request body or a
// URL's query), names and values decoded, in order. Nothing when an escape is
// malformed.
std::optional<std::vector<std::pair<std::string, std::string>>> ParseForm(std::string_view text);

// Form URL decoding: "%XX" is the byte XX, "+" a space, everything else itself.
// Nothing when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> UrlDecode(std::string_view text);

// Standard Base64 with "=" padding to a multiple of four and no white space. Nothing
// for anything else.
std::optional<std::string> Base64Decode(std::string_view text);

// One complete gzip member, ending exactly at the end of `bytes`, expanding to at
// most `max_bytes`. Nothing otherwise.
std::optional<std::string> Gunzip(std::string_view bytes, std::size_t max_bytes = kMaxBatchTextBytes);

}  // namespace analytics_collector
