// LoadLanguage with skins that hold a language file: each case packs its own 7z archive
// (libarchive's writer, as the build packs the shipped skin), embeds it as a "SKINRES"
// resource of its own id and loads the language from it into the toolkit's table.
#include "src/ui/skin_language.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <clocale>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/resource.h"
#include "skinui/core/paint_manager.h"
#include "skinui/host/headless/headless_host.h"
#include "src/ui/skin_frame.h"

namespace {

using SkinUI::CPaintManager;

// A 7z archive (one solid LZMA2 block) of `files` (name, content).
std::string SevenZip(const std::vector<std::pair<std::string, std::string>>& files) {
  // The writer fills this fixed 1 MiB buffer and counts the bytes it has written in `used`; the
  // result is then cut to `used`, so only the compressed archive has to fit, not the files' total
  // size.
  std::size_t capacity = 1 << 20;
  std::string out(capacity, '\0');
  std::size_t used = 0;
  archive* writer = archive_write_new();
  EXPECT_EQ(archive_write_set_format_7zip(writer), ARCHIVE_OK);
  // Sets the 7zip writer's compression to LZMA2. A writer that rejects the option only fails this
  // EXPECT; the archive is still written.
  EXPECT_EQ(archive_write_set_format_option(writer, "7zip", "compression", "lzma2"), ARCHIVE_OK);
  EXPECT_EQ(archive_write_open_memory(writer, out.data(), out.size(), &used), ARCHIVE_OK);
  for (const auto& [name, content] : files) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
    // archive_write_data returns the number of bytes it took, so anything short of the whole
    // content shows as a failure here.
    EXPECT_EQ(archive_write_data(writer, content.data(), content.size()), static_cast<la_ssize_t>(content.size()));
    archive_entry_free(entry);
  }
  // The archive is only complete after close, so `out` is cut to `used` after this call and not
  // before.
  EXPECT_EQ(archive_write_close(writer), ARCHIVE_OK);
  archive_write_free(writer);
  out.resize(used);
  return out;
}

// Embeds `archive` as a "SKINRES" resource under a new id, kept for the whole process as
// resources are.
int EmbedSkin(std::string archive) {
  // Each archive must outlive the registration. A deque keeps its existing elements in place when
  // it grows, so the pointers already passed to Register stay valid.
  static std::deque<std::string> kept;
  // Ids count up from 7000, one per call, so no two skins share an id. 6999 stays unused for the
  // missing-skin test.
  static int next_id = 7000;
  kept.push_back(std::move(archive));
  const int id = next_id++;
  EXPECT_TRUE(platform::Resource::Register("SKINRES", id, kept.back().data(), kept.back().size()));
  return id;
}

// `%[101]` names a text id that the cases register, `%[999]` names an id that no file gives, and
// the third label holds literal text.
const char kLayout[] =
    "<Window size=\"200,100\"><VerticalLayout>"
    "<Label name=\"install\" text=\"%[101]\"/><Label name=\"unknown\" text=\"%[999]\"/><Label name=\"plain\" "
    "text=\"立即安装\"/></VerticalLayout></Window>";

// The columns chosen by index 0, 1 and 2 are en-US, zh-CN and zh-TW, as the cases show. For
// example, by_index with 2 gives "立即安裝".
const char kTexts[] = R"([
  {"id": 101, "en-US": "Install now", "zh-CN": "立即安装", "zh-TW": "立即安裝"},
  {"id": 102, "en-US": "Custom", "zh-CN": "自定义安装", "zh-TW": "自訂安裝"}
])";

class LoadLanguageTest : public testing::Test {
 protected:
  void SetUp() override {
    // The test fails at once when the UTF-8 locale is missing. TearDown puts back "C".
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    SkinUI::UseEmbeddedSkin();
    CPaintManager::RemoveAllMultiLanguageStrings();
    // Id 101 is seeded with "before", so a case that expects "before" afterwards proves that the
    // load left the table untouched.
    CPaintManager::AddMultiLanguageString(101, L"before");
  }
  void TearDown() override {
    CPaintManager::RemoveAllMultiLanguageStrings();
    SkinUI::SetResourceProvider(nullptr);
    std::setlocale(LC_ALL, "C");
  }
};

struct LanguageCase {
  const char* name;
  std::optional<std::string> file;  // "language.json"; nullopt: the skin has none
  int index;
  const wchar_t* code;
  // The value LoadLanguage is expected to return: the column it chose, or 0 when it took none.
  int chosen;
  const wchar_t* text_101;               // afterwards
  // nullopt means that id 102 has no text at all afterwards.
  std::optional<std::wstring> text_102;  // afterwards
};

class LanguageCases : public LoadLanguageTest, public testing::WithParamInterface<LanguageCase> {};

TEST_P(LanguageCases, RegisterTheChosenTextsOrNothing) {
  const LanguageCase& c = GetParam();
  std::vector<std::pair<std::string, std::string>> files{{"mainWnd.xml", kLayout}};
  // nullopt leaves language.json out of the archive. An empty string still adds it as an empty
  // file, and the "empty" case tests exactly that.
  if (c.file) files.emplace_back("language.json", *c.file);
  const int id = EmbedSkin(SevenZip(files));
  // The third argument points LoadLanguage at this case's own skin and not at the shipped one.
  EXPECT_EQ(ui::LoadLanguage(c.index, c.code, id), c.chosen);
  EXPECT_EQ(CPaintManager::GetMultiLanguageString(101), std::optional<std::wstring>(c.text_101));
  EXPECT_EQ(CPaintManager::GetMultiLanguageString(102), c.text_102);
}

// A one-element list followed by blanks up to `size` bytes. With 0x400000 bytes (4 MiB) the file
// is read, and with one byte more LoadLanguage returns 0 and keeps "before".
std::string Padded(std::size_t size) {
  std::string file = R"([{"id": 101, "zh-CN": "大文件"}])";
  file.resize(size, ' ');
  return file;
}

// by_code_over_index passes index 2 with en-US and expects 0, so a known code wins over the index.
// fr-FR is unknown, so index 1 stands. Index 3 and index -1 both fall back to 0. malformed and
// not_a_list still return their index but register nothing. The last lambda names each instance
// after its `name`.
INSTANTIATE_TEST_SUITE_P(
    Table, LanguageCases,
    testing::Values(
        LanguageCase{"by_code", kTexts, 1, L"zh-TW", 2, L"立即安裝", L"自訂安裝"},
        LanguageCase{"by_code_over_index", kTexts, 2, L"en-US", 0, L"Install now", L"Custom"},
        LanguageCase{"unknown_code_keeps_the_index", kTexts, 1, L"fr-FR", 1, L"立即安装", L"自定义安装"},
        LanguageCase{"by_index", kTexts, 2, L"", 2, L"立即安裝", L"自訂安裝"},
        LanguageCase{"index_outside_the_table_is_0", kTexts, 3, L"", 0, L"Install now", L"Custom"},
        LanguageCase{"negative_index_is_0", kTexts, -1, L"", 0, L"Install now", L"Custom"},
        LanguageCase{"later_text_of_an_id_replaces_earlier",
                     R"([{"id": 101, "zh-CN": "一"}, {"id": 102, "zh-CN": "二"}, {"id": 101, "zh-CN": "一（新）"}])", 1,
                     L"", 1, L"一（新）", L"二"},
        LanguageCase{"elements_without_id_are_skipped",
                     R"([{"zh-CN": "no id"}, {"id": 102, "zh-CN": "二"}, {"ID": 101, "zh-CN": "wrong case"}])", 1, L"",
                     1, L"before", L"二"},
        LanguageCase{"exactly_4_MiB_is_read", Padded(0x400000), 1, L"", 1, L"大文件", std::nullopt},
        LanguageCase{"no_language_file", std::nullopt, 1, L"zh-CN", 0, L"before", std::nullopt},
        LanguageCase{"empty", std::string(), 1, L"zh-CN", 0, L"before", std::nullopt},
        LanguageCase{"over_4_MiB", Padded(0x400001), 1, L"zh-CN", 0, L"before", std::nullopt},
        LanguageCase{"malformed", std::string(R"([{"id": 101, "zh-CN": "x")"), 1, L"", 1, L"before", std::nullopt},
        LanguageCase{"only_elements_without_id", std::string(R"([{"zh-CN": "x"}, {"name": 2, "zh-CN": "y"}])"), 2, L"",
                     2, L"before", std::nullopt},
        LanguageCase{"not_a_list", std::string(R"("立即安装")"), 1, L"", 1, L"before", std::nullopt}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// 6999 is below the first id EmbedSkin hands out.
TEST_F(LoadLanguageTest, AMissingSkinChangesNothing) {
  EXPECT_EQ(ui::LoadLanguage(1, L"zh-CN", 6999), 0);  // nothing is embedded under 6999
  EXPECT_EQ(CPaintManager::GetMultiLanguageString(101), L"before");
}

// Without an id, the load reads the shipped skin.
TEST_F(LoadLanguageTest, TheShippedSkinHasNoLanguageFile) {
  EXPECT_EQ(ui::LoadLanguage(2, L"zh-TW"), 0);
  EXPECT_EQ(CPaintManager::GetMultiLanguageString(101), L"before");
}

// The texts reach the controls of a window built from the same skin; ids without a text
// show as the layout writes them.
TEST_F(LoadLanguageTest, LayoutTextsReferToTheRegisteredIds) {
  const int id = EmbedSkin(SevenZip({{"mainWnd.xml", kLayout}, {"language.json", kTexts}}));
  // Drops the "before" seeded by SetUp, so the text of id 101 can only come from the file.
  CPaintManager::RemoveAllMultiLanguageStrings();
  // Index 0 together with code zh-TW selects column 2.
  ASSERT_EQ(ui::LoadLanguage(0, L"zh-TW", id), 2);
  auto headless = std::make_unique<SkinUI::host::HeadlessHost>();
  // The headless host lets a window be created without a display. It is removed again at the end
  // of the test.
  SkinUI::host::Install(std::move(headless));
  {
    ui::SkinDescriptor descriptor = ui::DescriptorForLayout(L"MainWnd.xml");
    // The layout is read from the same archive as the texts.
    descriptor.resource_id = id;
    SkinUI::CSkinFrame window(descriptor);
    ASSERT_TRUE(window.Create(nullptr, L"test", 0, 0));
    ASSERT_NE(window.FindControl(L"install"), nullptr);
    EXPECT_EQ(window.FindControl(L"install")->GetText(), L"立即安裝");
    EXPECT_EQ(window.FindControl(L"unknown")->GetText(), L"%[999]");
    EXPECT_EQ(window.FindControl(L"plain")->GetText(), L"立即安装");
    // A later load with another code changes what an already created control reports.
    ASSERT_EQ(ui::LoadLanguage(0, L"en-US", id), 0);
    EXPECT_EQ(window.FindControl(L"install")->GetText(), L"Install now");
  }
  SkinUI::host::Install(nullptr);
}

}  // namespace
