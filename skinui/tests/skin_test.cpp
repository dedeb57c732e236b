// Skin sources: a 7z archive in memory and a folder, both looked up with "\" as "/"
// and without regard to letter case.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "skinui/skin/skin_source.h"
#include "skinui/tests/test_support.h"

namespace SkinUI::testing {
namespace {

// A 7z archive (LZMA2, as the installer's skin) of the given entries, made with
// libarchive's writer.
Bytes Make7z(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Writes into a fixed 1 MiB buffer. used receives the bytes written, and larger content would
  // fail the EXPECTs.
  archive* writer = archive_write_new();
  archive_write_set_format_7zip(writer);
  archive_write_set_format_option(writer, "7zip", "compression", "lzma2");
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  EXPECT_EQ(archive_write_open_memory(writer, buffer.data(), buffer.size(), &used), ARCHIVE_OK);
  for (const auto& [name, content] : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    // Each entry is a regular file with its exact size set before its data is written.
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
    EXPECT_EQ(archive_write_data(writer, content.data(), content.size()), static_cast<la_ssize_t>(content.size()));
    archive_entry_free(entry);
  }
  // Closing finishes the archive's headers in the buffer before the writer is freed.
  archive_write_close(writer);
  archive_write_free(writer);
  // Only the written prefix of the buffer is returned.
  return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
}

std::string Text(const std::optional<Bytes>& bytes) {
  // Missing entries become "<missing>", so found and missing results compare as plain strings.
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The lookup accepts any letter case, backslashes, a leading ".\" and doubled slashes. A bare file
// name does not match a deeper path, a directory path is no entry, and an empty name finds
// nothing.
TEST(ArchiveSkinSource, FindsEntriesWhateverTheCaseAndSlashes) {
  Bytes archive = Make7z({{"mainWnd.xml", "main"}, {"res/mainWnd/cb1.png", "cb1"}, {"res/common/closebtn1.png", "c"}});
  std::unique_ptr<ArchiveSkinSource> source = ArchiveSkinSource::Open(archive);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->entry_count(), 3u);
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"mainWnd.xml", "main"},          {"MainWnd.xml", "main"},
      {"MAINWND.XML", "main"},          {"res\\mainWnd\\Cb1.png", "cb1"},
      {"res/MAINWND/cb1.PNG", "cb1"},   {".\\res\\common\\closebtn1.png", "c"},
      {"res//mainWnd//cb1.png", "cb1"}, {"cb1.png", "<missing>"},
      {"res/mainWnd", "<missing>"},     {"", "<missing>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(source->Read(c.name)), c.expected) << c.name;
}

TEST(ArchiveSkinSource, RefusesBytesThatAreNoArchive) {
  EXPECT_EQ(ArchiveSkinSource::Open(Bytes{'n', 'o', 't', ' ', '7', 'z'}), nullptr);
  Bytes archive = Make7z({{"a.xml", std::string(4000, 'x')}});
  // Halving the archive makes Open fail, because Open reads the entry list.
  archive.resize(archive.size() / 2);  // cut off
  EXPECT_EQ(ArchiveSkinSource::Open(archive), nullptr);
}

// Right after Open nothing is unpacked. A name not in the list is answered missing without
// unpacking. Reading e2 unpacks e0, e1 and e2, so the count is 3. e0 then comes from what was
// kept, and e9 unpacks the rest, giving 10.
TEST(ArchiveSkinSource, UnpacksOnlyAsFarAsAReadNeeds) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 10; ++i)
    entries.emplace_back("res/e" + std::to_string(i) + ".png", std::string(3000, static_cast<char>('a' + i)));
  std::unique_ptr<ArchiveSkinSource> source = ArchiveSkinSource::Open(Make7z(entries));
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->entry_count(), 10u);
  EXPECT_EQ(source->unpacked_count(), 0u);
  EXPECT_EQ(Text(source->Read("language.json")), "<missing>");  // known missing from the list alone
  EXPECT_EQ(source->unpacked_count(), 0u);
  EXPECT_EQ(Text(source->Read("RES\\E2.png")), std::string(3000, 'c'));
  EXPECT_EQ(source->unpacked_count(), 3u);
  EXPECT_EQ(Text(source->Read("res/e0.png")), std::string(3000, 'a'));  // kept
  EXPECT_EQ(source->unpacked_count(), 3u);
  EXPECT_EQ(Text(source->Read("res/e9.png")), std::string(3000, 'j'));
  EXPECT_EQ(source->unpacked_count(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(Text(source->Read("res/e" + std::to_string(i) + ".png")), entries[static_cast<std::size_t>(i)].second);
  }
}

// One byte is flipped at three offsets. Open may refuse the archive when the list is hit.
// Otherwise every entry that comes back must equal the original; missing is allowed.
TEST(ArchiveSkinSource, DamagedDataGivesMissingEntriesNeverWrongOnes) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::string noise;
  for (int i = 0; i < 20000; ++i) noise.push_back(static_cast<char>((i * 7919) % 251));
  for (int i = 0; i < 4; ++i)
    entries.emplace_back("e" + std::to_string(i), noise.substr(static_cast<std::size_t>(i) * 3000));
  Bytes archive = Make7z(entries);
  for (std::size_t at : {std::size_t{40}, archive.size() / 3, archive.size() / 2}) {
    Bytes damaged = archive;
    damaged[at] = static_cast<std::uint8_t>(damaged[at] ^ 0x5A);
    std::unique_ptr<ArchiveSkinSource> source = ArchiveSkinSource::Open(damaged);
    if (!source) continue;  // the damage hit the list
    // Reading twice checks that reads after unpacking has stopped still give only correct or
    // missing entries.
    for (int round = 0; round < 2; ++round) {
      for (const auto& [name, content] : entries) {
        const std::optional<Bytes> read = source->Read(name);
        if (read) {
          EXPECT_EQ(Text(read), content) << name << " damaged at " << at;
        }
      }
    }
  }
}

// Each path component is matched without regard to case. A directory name reads as missing, as
// does a path that climbs out with "..".
TEST(FolderSkinSource, FindsFilesWhateverTheCaseButStaysInside) {
  FolderSkinSource source(SampleSkin());
  EXPECT_EQ(Text(source.Read("res\\frame.png")), ReadFile(SampleSkin() / "res/Frame.png"));
  EXPECT_EQ(Text(source.Read("RES/FRAME.PNG")), ReadFile(SampleSkin() / "res/Frame.png"));
  EXPECT_EQ(Text(source.Read("Preview.XML")), ReadFile(SampleSkin() / "preview.xml"));
  EXPECT_EQ(Text(source.Read("res")), "<missing>");
  EXPECT_EQ(Text(source.Read("..\\skin\\preview.xml")), "<missing>");
  EXPECT_EQ(Text(source.Read("nothing.png")), "<missing>");
}

// The archive the provider hands out; only id 147 exists.
Bytes g_resource;
std::optional<Bytes> TestResource(int id) {
  if (id != 147) return std::nullopt;
  return g_resource;
}

class ResourceSkins : public HeadlessTest {
 protected:
  void TearDown() override {
    // The provider is reset so later tests do not reach this file's global.
    SetResourceProvider(nullptr);
    HeadlessTest::TearDown();
  }
};

// Type 4 with id 147 makes the window read its archive through the provider. The layout names its
// image with backslashes and in another case than the stored entry.
TEST_F(ResourceSkins, AWindowReadsItsLayoutAndImagesFromTheArchive) {
  g_resource = Make7z({{"mainWnd.xml", R"(<Window size="60,20"><HorizontalLayout>
                          <Button name="okBtn" normalimage="res\Btn\BTN1.png"/></HorizontalLayout></Window>)"},
                       {"res/btn/btn1.png", ReadFile(SampleSkin() / "btn1.png")}});
  SetResourceProvider(TestResource);
  RecordingWindow window(L"MainWnd.xml");
  window.resource_type_ = 4;
  window.resource_id_ = 147;
  ASSERT_TRUE(window.Open());
  EXPECT_TRUE(window.GetLayoutErrors().empty());
  ASSERT_NE(window.FindControl(L"okBtn"), nullptr);
  EXPECT_EQ(window.surface().PixelAt(5, 5), 0xFFE53935u);
}

TEST_F(ResourceSkins, AMissingOrCorruptArchiveGivesAWindowWithoutControls) {
  SetResourceProvider(TestResource);
  // Both an empty resource and three junk bytes give an open window with no root and at least one
  // layout error. Painting it must still work.
  for (const Bytes& resource : {Bytes{}, Bytes{'x', 'y', 'z'}}) {
    g_resource = resource;
    RecordingWindow window(L"MainWnd.xml");
    window.resource_type_ = 4;
    window.resource_id_ = 147;
    ASSERT_TRUE(window.Open());
    EXPECT_EQ(window.GetPaintManager().GetRoot(), nullptr);
    EXPECT_FALSE(window.GetLayoutErrors().empty());
    host().RunPending();
  }
}

}  // namespace
}  // namespace SkinUI::testing
