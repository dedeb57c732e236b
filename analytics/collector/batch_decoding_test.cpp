/*
 * Table and case tests for the decoding layers: UrlDecode and Base64Decode against good and bad
 * inputs, Gunzip against whole, cut, trailing, zlib-wrapped and oversized streams, and
 * DecodeRequestBody for both a correct decode and a refusal at every layer. The bodies are built
 * by the testing_bodies helpers, and each failure case checks a key phrase of the error rather
 * than its full wording.
 */
#include "analytics/collector/batch_decoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analytics/collector/tests/test_bodies.h"

namespace analytics_collector {
namespace {

using namespace testing_bodies;

// "%%41" fails because the character after the first "%" is itself "%", not a hexadecimal digit;
// escapes are checked at their own position, not searched for.
TEST(UrlDecodeTest, Table) {
  const struct {
    std::string text;
    std::optional<std::string> decoded;
  } cases[] = {
      {"", ""},
      {"abc-._~", "abc-._~"},
      {"%41%42", "AB"},
      {"%4a%4A", "JJ"},
      {"a+b", "a b"},  // form encoding: a raw "+" is a space
      {"%2B%2F%3D", "+/="},
      {"%E4%B8%AD", "\xE4\xB8\xAD"},
      {"%", std::nullopt},
      {"%4", std::nullopt},
      {"ab%4", std::nullopt},
      {"%GG", std::nullopt},
      {"%%41", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlDecode(c.text), c.decoded) << c.text;
}

// "+" and "/" each get their own case because they are the two letters that form encoding changes;
// the bad cases cover length, padding position, line breaks and the URL-safe alphabet.
TEST(Base64DecodeTest, Table) {
  const struct {
    std::string text;
    std::optional<std::string> decoded;
  } cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"++++", "\xFB\xEF\xBE"},
      {"////", "\xFF\xFF\xFF"},
      {"QQ=", std::nullopt},  // not a multiple of four
      {"Q===", std::nullopt},
      {"QQ=A", std::nullopt},  // padding in the middle
      {"=QQQ", std::nullopt},
      {"QU\nJ", std::nullopt},  // line break
      {"QUJD\n", std::nullopt},
      {"QU J", std::nullopt},  // what an unescaped "+" turns into
      {"Q-_D", std::nullopt},  // URL-safe alphabet
  };
  // PrintToString shows control characters such as "\n" escaped in the failure message.
  for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.text), c.decoded) << testing::PrintToString(c.text);
}

// A gzip member has a 10-byte header and an 8-byte trailer, so dropping the last 4 bytes cuts the
// trailer and the first 10 bytes hold the header alone.
TEST(GunzipTest, WholeStreamOnlyAndBounded) {
  const std::string text = "[{\"a\":1}]";
  const std::string gzip = Gzip(text);
  EXPECT_EQ(Gunzip(gzip), text);
  EXPECT_EQ(Gunzip(gzip.substr(0, gzip.size() - 4)), std::nullopt) << "cut short";
  EXPECT_EQ(Gunzip(gzip.substr(0, 10)), std::nullopt) << "header only";
  EXPECT_EQ(Gunzip(gzip + "junk"), std::nullopt) << "bytes after the stream";
  EXPECT_EQ(Gunzip(ZlibCompress(text)), std::nullopt) << "zlib wrapper, not gzip";
  EXPECT_EQ(Gunzip(""), std::nullopt);
  const std::string big(100000, 'x');
  // A bound equal to the output size passes, and one byte less refuses the same stream.
  EXPECT_EQ(Gunzip(Gzip(big), big.size()), big);
  EXPECT_EQ(Gunzip(Gzip(big), big.size() - 1), std::nullopt) << "expands past the bound";
}

TEST(DecodeRequestBodyTest, RecordsKeepTheirTextAndValue) {
  // The spaces around the comma stay in json_text but not in either record's text, and -1.5e3
  // keeps its written form while its value is -1500.
  const std::string json = "[{\"b\":\"中文\",\"c\":[1,2],\"d\":{\"e\":null}} , {\"a\":-1.5e3}]";
  const DecodeResult result = DecodeRequestBody(Body(json));
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.batch.json_text, json);
  ASSERT_EQ(result.batch.records.size(), 2u);
  EXPECT_EQ(result.batch.records[0].text, "{\"b\":\"中文\",\"c\":[1,2],\"d\":{\"e\":null}}");
  EXPECT_EQ(result.batch.records[0].value["b"].asString(), "中文");
  EXPECT_EQ(result.batch.records[1].text, "{\"a\":-1.5e3}");
  EXPECT_EQ(result.batch.records[1].value["a"].asDouble(), -1500.0);

  const DecodeResult empty = DecodeRequestBody(Body("[]"));
  ASSERT_TRUE(empty.ok) << empty.error;
  EXPECT_TRUE(empty.batch.records.empty());

  // The fields come in another order with an unknown one between them, which the decoder ignores.
  const std::string data_list = Percent(Base64(Gzip("[{}]")));
  const DecodeResult reordered = DecodeRequestBody("gzip=1&other=x&data_list=" + data_list);
  ASSERT_TRUE(reordered.ok) << reordered.error;
  EXPECT_EQ(reordered.batch.records.at(0).text, "{}");
}

// Each case breaks exactly one layer; the expected text is a phrase of the error that layer gives.
TEST(DecodeRequestBodyTest, EveryBrokenLayerIsRefused) {
  const std::string gzip = Gzip("[{\"a\":1}]");
  const std::string base64 = Base64(gzip);
  const struct {
    const char* name;
    std::string body;
    const char* error;
  } cases[] = {
      {"empty body", "", "no data_list"},
      {"no data_list", "gzip=1", "no data_list"},
      {"no gzip flag", "data_list=" + Percent(base64), "gzip"},
      {"gzip=0", "data_list=" + Percent(base64) + "&gzip=0", "gzip"},
      {"data_list twice", Body("[]") + "&data_list=x", "twice"},
      {"broken escape", "data_list=%4&gzip=1", "percent escape"},
      {"base64 left unescaped", "data_list=++++&gzip=1", "Base64"},
      {"base64 with a line break", "data_list=" + Percent(base64.substr(0, 8) + "\n" + base64.substr(8)) + "&gzip=1",
       "Base64"},
      {"base64 cut", "data_list=" + Percent(base64.substr(0, base64.size() - 1)) + "&gzip=1", "Base64"},
      {"not gzip", "data_list=" + Percent(Base64("[{\"a\":1}]")) + "&gzip=1", "gzip stream"},
      {"gzip cut short", BodyOfCompressed(gzip.substr(0, gzip.size() - 6)), "gzip stream"},
      {"zlib, not gzip", BodyOfCompressed(ZlibCompress("[]")), "gzip stream"},
      {"unterminated array", Body("[{\"a\":1}"), "not JSON"},
      {"text after the array", Body("[] x"), "not JSON"},
      {"comment", Body("[/* c */]"), "not JSON"},
      {"duplicate key", Body("[{\"a\":1,\"a\":2}]"), "not JSON"},
      {"object, not array", Body("{\"a\":1}"), "not a JSON array"},
      {"array of numbers", Body("[1,2]"), "not an object"},
      {"nested 2000 levels", Body(DeeplyNested(2000)), "nested deeper than 64 levels"},
      {"record nested 100 levels", Body("[{\"a\":" + DeeplyNested(100) + "}]"), "nested deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    const DecodeResult result = DecodeRequestBody(c.body);
    EXPECT_FALSE(result.ok) << c.name;
    // A substring match, so the message may grow as long as its key phrase stays.
    EXPECT_NE(result.error.find(c.error), std::string::npos) << c.name << ": " << result.error;
    // A failed decode must carry no records at all, not those read before the fault.
    EXPECT_TRUE(result.batch.records.empty()) << c.name;
  }
}

}  // namespace
}  // namespace analytics_collector
