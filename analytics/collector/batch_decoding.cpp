/*
 * Turns an upload form body into JSON records, one layer at a time: ParseForm splits and
 * URL-decodes the fields, Base64Decode checks the text and decodes it through OpenSSL, Gunzip
 * inflates one gzip member through zlib under a size bound, and DecodeRequestBody chains them,
 * then parses the JSON and cuts each element's text out of the decoded array. Each step returns
 * nothing (or a DecodeResult with `error`) at the first fault, so no later step ever sees a partly
 * decoded layer. No state is shared between calls.
 */
#include "analytics/collector/batch_decoding.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "analytics/core/json_text.h"

namespace analytics_collector {
namespace {

// Every character before the trailing padding must appear here, so "=", white space and the
// URL-safe "-" and "_" are refused before OpenSSL sees the text.
constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value 0–15 of a hexadecimal digit in either case, or -1, which the callers treat as a
// malformed escape.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Owns an inflate stream from a successful inflateInit2 until inflateEnd.
class InflateStream {
 public:
  // The z_stream starts zeroed, so zalloc, zfree and opaque are Z_NULL and zlib uses its default
  // allocator; when initialisation fails ok_ stays false and the destructor skips inflateEnd.
  InflateStream() { ok_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK; }  // gzip wrapper only
  ~InflateStream() {
    if (ok_) inflateEnd(&stream_);
  }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
  bool ok() const { return ok_; }
  z_stream& get() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

DecodeResult Failure(std::string error) {
  DecodeResult result;
  result.error = std::move(error);
  return result;
}

}  // namespace

// Decoded bytes are never scanned again, so "%2541" gives "%41" and not "A".
std::optional<std::string> UrlDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      decoded.push_back(' ');
    } else if (c == '%') {
      // The two digits must exist: for "%4" (size 2) i + 2 = 2 is not below the size, so the text
      // is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = HexDigit(text[i + 1]);
      const int low = HexDigit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      decoded.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      decoded.push_back(c);
    }
  }
  return decoded;
}

// Fields split on "&" and then on the first "=" only, so "a=1&b&c=x=y" gives ("a","1"), ("b",""),
// ("c","x=y"); duplicates are kept in order for the caller to judge.
std::optional<std::vector<std::pair<std::string, std::string>>> ParseForm(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> fields;
  if (text.empty()) return fields;
  std::size_t start = 0;
  for (;;) {
    // find returns npos when no "&" is left, and min turns that into the end of the text.
    const std::size_t end = std::min(text.find('&', start), text.size());
    const std::string_view field = text.substr(start, end - start);
    const std::size_t equals = field.find('=');
    auto name = UrlDecode(field.substr(0, equals));
    auto value = UrlDecode(equals == std::string_view::npos ? std::string_view() : field.substr(equals + 1));
    if (!name || !value) return std::nullopt;
    // An empty field, as in "a=1&&b=2" or a trailing "&", is skipped, but only after both halves
    // have been decoded.
    if (!field.empty()) fields.emplace_back(std::move(*name), std::move(*value));
    if (end == text.size()) break;
    start = end + 1;
  }
  return fields;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // A non-empty text is at least four characters long here, so text[size - 2] is in range.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    if (kBase64Alphabet.find(text[i]) == std::string_view::npos) return std::nullopt;
  }
  if (text.empty()) return std::string();
  // EVP_DecodeBlock decodes whole quanta and counts padding as zero bytes.
  std::string decoded(text.size() / 4 * 3, '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // OpenSSL returns -1 on a bad character and otherwise the full three bytes per quantum; anything
  // short of the whole buffer is refused.
  if (length < 0 || static_cast<std::size_t>(length) != decoded.size()) return std::nullopt;
  // For "QQ==" the buffer holds 3 bytes and padding is 2, so 1 byte remains.
  decoded.resize(decoded.size() - padding);
  return decoded;
}

std::optional<std::string> Gunzip(std::string_view bytes, std::size_t max_bytes) {
  InflateStream inflater;
  if (!inflater.ok()) return std::nullopt;
  z_stream& stream = inflater.get();
  // zlib's input pointer is not const, but inflate only reads through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  std::string output;
  int result;
  do {
    // Output grows one 32 KiB chunk per inflate call, so at most max_bytes plus one chunk is ever
    // held before the bound refuses the stream.
    char chunk[32768];
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    result = inflate(&stream, Z_NO_FLUSH);
    // Z_DATA_ERROR (a zlib header instead of gzip, corrupt data) and Z_BUF_ERROR (no progress
    // possible) both end here.
    if (result != Z_OK && result != Z_STREAM_END) return std::nullopt;
    output.append(chunk, sizeof chunk - stream.avail_out);
    if (output.size() > max_bytes) return std::nullopt;
    // Z_OK with no input left and no output produced means the stream is cut short.
    if (result == Z_OK && stream.avail_in == 0 && stream.avail_out == sizeof chunk) return std::nullopt;
  } while (result != Z_STREAM_END);
  if (stream.avail_in != 0) return std::nullopt;  // bytes after the gzip member
  return output;
}

// Succeeds only when every layer decodes; a failure at any point returns a fresh DecodeResult, so
// no records from a half-decoded batch leak out.
DecodeResult DecodeRequestBody(std::string_view body) {
  const auto fields = ParseForm(body);
  if (!fields) return Failure("malformed percent escape in the form body");
  const std::string* data_list = nullptr;
  const std::string* gzip = nullptr;
  for (const auto& [name, value] : *fields) {
    // Picks which of the two pointers this field fills, so one duplicate check serves both names;
    // the pointers aim into *fields, which lives to the end of the function.
    const std::string** slot = name == "data_list" ? &data_list : name == "gzip" ? &gzip : nullptr;
    if (slot == nullptr) continue;
    if (*slot != nullptr) return Failure("form field \"" + name + "\" given twice");
    *slot = &value;
  }
  if (data_list == nullptr) return Failure("no data_list field");
  if (gzip == nullptr || *gzip != "1") return Failure("gzip field is not 1");

  // ParseForm has already URL-decoded the value, so a Base64 "+" sent unescaped has become a space
  // and is refused here.
  const auto compressed = Base64Decode(*data_list);
  if (!compressed) return Failure("data_list is not Base64 (standard alphabet, padded, no line breaks)");
  // Uses the default bound kMaxBatchTextBytes.
  auto json_text = Gunzip(*compressed);
  if (!json_text) return Failure("data_list is not one complete gzip stream");

  Json::Value array;
  std::string errors;
  if (!analytics_core::ParseUntrustedJson(*json_text, array, errors))
    return Failure("data_list is not JSON: " + errors);
  if (!array.isArray()) return Failure("data_list is not a JSON array");

  DecodeResult result;
  result.ok = true;
  for (const Json::Value& element : array) {
    if (!element.isObject()) return Failure("data_list holds an element that is not an object");
    // jsoncpp records each value's byte offsets in the parsed text, so each record keeps its exact
    // text: for "[{}]" the element spans 1 to 3 and the record text is "{}".
    const auto start = static_cast<std::size_t>(element.getOffsetStart());
    const auto limit = static_cast<std::size_t>(element.getOffsetLimit());
    result.batch.records.push_back({json_text->substr(start, limit - start), element});
  }
  // Moved only after the loop, because every substr above reads json_text; the records hold their
  // own copies.
  result.batch.json_text = std::move(*json_text);
  return result;
}

}  // namespace analytics_collector
