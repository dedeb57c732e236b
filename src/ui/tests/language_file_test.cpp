/*
 * Tests ReadLanguageFile, which takes the optional contents of a JSON language file, a preferred
 * column index and a language code. It returns the chosen index and the (id, text) pairs of that
 * column. The fixture sets C.UTF-8, since the zh texts go through the locale's code page.
 * Parameterized suites cover column choice and files that give no texts. Single tests cover the
 * size limit, element filtering, object roots and unconvertible text.
 */
#include "src/ui/language_file.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

using Texts = std::vector<std::pair<std::wstring, std::wstring>>;

// The texts of zh-CN and zh-TW go through the ANSI code page, which is the process
// locale's codeset; the installer runs under a UTF-8 locale.
class LanguageFile : public testing::Test {
 protected:
  // ASSERT in SetUp stops the test when C.UTF-8 is unavailable, instead of letting texts fail to
  // convert later.
  void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr); }
  // Puts the process back to "C" so the locale does not leak into other tests.
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

// The member order fixes the column indexes used below: en-US is 0, zh-CN is 1, zh-TW is 2.
const std::string kThreeLanguages = R"([
  {"id": 101, "en-US": "Install now", "zh-CN": "立即安装", "zh-TW": "立即安裝"},
  {"id": 102, "en-US": "Custom", "zh-CN": "自定义安装", "zh-TW": "自訂安裝"}
])";

struct ChoiceCase {
  int index;
  const wchar_t* code;
  int chosen;
  const wchar_t* text_101;
};

class LanguageChoice : public LanguageFile, public testing::WithParamInterface<ChoiceCase> {};

// An exactly matching code picks its column and overrides the index. An unknown or empty code
// keeps an index from 0 to 2, and anything else falls back to 0.
TEST_P(LanguageChoice, ChoosesByCodeThenIndexThenFallsBackToZero) {
  const ui::LanguageTexts result = ui::ReadLanguageFile(kThreeLanguages, GetParam().index, GetParam().code);
  EXPECT_EQ(result.index, GetParam().chosen);
  ASSERT_EQ(result.texts.size(), 2u);
  EXPECT_EQ(result.texts[0], (std::pair<std::wstring, std::wstring>{L"101", GetParam().text_101}));
}

INSTANTIATE_TEST_SUITE_P(Choices, LanguageChoice,
                         testing::Values(ChoiceCase{0, L"zh-TW", 2, L"立即安裝"},  // the code wins over the index
                                         ChoiceCase{2, L"en-US", 0, L"Install now"},
                                         ChoiceCase{1, L"fr-FR", 1, L"立即安装"},  // unknown code: the index stays
                                         ChoiceCase{1, L"ZH-TW", 1, L"立即安装"},  // codes match exactly
                                         ChoiceCase{2, L"", 2, L"立即安裝"},
                                         ChoiceCase{3, L"", 0, L"Install now"},  // outside the table
                                         ChoiceCase{-1, L"", 0, L"Install now"},
                                         ChoiceCase{7, L"fr-FR", 0, L"Install now"}));  // unknown code and bad index

// index_returned is 0 when there is no usable text (missing, empty or oversized), and the passed
// index 1 when content was read but gave no entries.
struct UnusableCase {
  const char* name;
  std::optional<std::string> file;
  int index_returned;
};

class UnusableFile : public LanguageFile, public testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableFile, GivesNoTexts) {
  const ui::LanguageTexts result = ui::ReadLanguageFile(GetParam().file, 1, L"");
  EXPECT_EQ(result.index, GetParam().index_returned);
  EXPECT_TRUE(result.texts.empty());
}

// Pads a valid one-element file with trailing spaces to the given size; 0x400000 bytes is read and
// one byte more is rejected.
std::string Padded(std::size_t size) {
  std::string file = R"([{"id": 1, "zh-CN": "x"}])";
  file.resize(size, ' ');
  return file;
}

INSTANTIATE_TEST_SUITE_P(Files, UnusableFile,
                         testing::Values(UnusableCase{"missing", std::nullopt, 0},
                                         UnusableCase{"empty", std::string(), 0},
                                         UnusableCase{"over_4_MiB", Padded(0x400001), 0},
                                         UnusableCase{"malformed", std::string(R"([{"id": 1, "zh-CN": "x")"), 1},
                                         UnusableCase{"not_json", std::string("language"), 1},
                                         UnusableCase{"scalar_root", std::string("42"), 1},
                                         UnusableCase{"only_elements_without_id",
                                                      std::string(R"([{"zh-CN": "x"}, {"ID": 2, "zh-CN": "y"}])"), 1}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(LanguageFile, AFileOfExactlyTheLimitIsRead) {
  const ui::LanguageTexts result = ui::ReadLanguageFile(Padded(0x400000), 1, L"");
  EXPECT_EQ(result.texts, (Texts{{L"1", L"x"}}));
}

// Only elements with an in-range integer id and a string in the chosen column (zh-CN, index 1) are
// kept. Empty text and negative ids are kept, and a repeated id appears twice in file order.
TEST_F(LanguageFile, SkipsElementsThatCannotGiveATextAndKeepsTheRestInOrder) {
  const std::string file = R"([
    {"id": 1, "zh-CN": "一"},
    {"zh-CN": "no id"},
    {"id": "2", "zh-CN": "id as text"},
    {"id": 3.5, "zh-CN": "fractional id"},
    {"id": 4, "en-US": "no zh-CN member"},
    {"id": 5, "zh-CN": 55},
    "not an object",
    {"id": 6, "zh-CN": ""},
    {"id": 99999999999, "zh-CN": "id out of range"},
    {"id": -7, "zh-CN": "负"},
    {"id": 1, "zh-CN": "一（新）"}
  ])";
  const ui::LanguageTexts result = ui::ReadLanguageFile(file, 1, L"");
  EXPECT_EQ(result.index, 1);
  // The repeated id 1 comes last, so registering in order replaces the earlier text.
  EXPECT_EQ(result.texts, (Texts{{L"1", L"一"}, {L"6", L""}, {L"-7", L"负"}, {L"1", L"一（新）"}}));
}

// Members of an object root are read in order; index 0 selects en-US.
TEST_F(LanguageFile, ReadsAnObjectRootLikeAnArray) {
  const std::string file = R"({"a": {"id": 10, "en-US": "Ten"}, "b": {"id": 11, "en-US": "Eleven"}})";
  const ui::LanguageTexts result = ui::ReadLanguageFile(file, 0, L"");
  EXPECT_EQ(result.texts, (Texts{{L"10", L"Ten"}, {L"11", L"Eleven"}}));
}

TEST_F(LanguageFile, SkipsATextThatIsNotValidInItsEncoding) {
  const std::string file = "[{\"id\": 1, \"en-US\": \"ok\"}, {\"id\": 2, \"en-US\": \"bad \\u00e9\"}]";
  // Under the C locale the ANSI code page is ASCII, so "é" does not convert.
  std::setlocale(LC_ALL, "C");
  const ui::LanguageTexts result = ui::ReadLanguageFile(file, 0, L"");
  EXPECT_EQ(result.texts, (Texts{{L"1", L"ok"}}));
}

}  // namespace
