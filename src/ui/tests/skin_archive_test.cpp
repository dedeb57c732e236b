// The skin as the installer carries it: the archive embedded as resource "SKINRES" 147
// (ui_tests embeds the build's archive the same way), opened from memory with libarchive
// and its layouts read with pugixml. These tests check what the windows rely on: the
// files, the controls they bind by name with their types and sizes, the drop shadow and
// the progress animation.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/resource.h"
#include "src/ui/frame_sequence.h"
#include "src/ui/shadow_settings.h"
#include "src/ui/skin_descriptor.h"
#include "src/ui/tests/shipped_shadow.h"

namespace {

// Turns a name into the installer's lookup key. Backslashes become forward slashes and every byte
// goes through tolower, so "res\\mainWnd\\Cb1.png" and "res/mainWnd/cb1.png" both become
// "res/mainwnd/cb1.png". The unsigned char cast keeps bytes above 127 out of tolower's
// negative-argument range.
std::string LookupKey(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

// Lets unique_ptr free the libarchive reader with archive_read_free on every way out of the Skin
// constructor, including the early returns.
struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Every entry of the embedded archive, by lookup key (the installer's rule: "\" as "/",
// letter case ignored).
class Skin {
 public:
  // Reads the whole archive up front. It finds the resource, opens it from memory with only the
  // 7-Zip format enabled, and copies every entry's bytes into files_. A missing or empty resource,
  // a failed open or a short read returns with opened_ still false. Entries read before a short
  // read stay in place.
  Skin() {
    const auto resource = platform::Resource::Find(ui::kSkinResourceType, ui::kSkinResourceId);
    // An empty resource counts as absent, so opened() stays false and the first test reports it
    // instead of libarchive being handed zero bytes.
    if (!resource || resource->size() == 0) return;
    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    archive_read_support_format_7zip(reader.get());
    if (archive_read_open_memory(reader.get(), resource->data(), resource->size()) != ARCHIVE_OK) return;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
      // The buffer takes the size the header declares, and the read must return exactly that many
      // bytes. An empty entry gives a zero-length buffer, and a zero-byte read matches it.
      std::string data(static_cast<std::size_t>(archive_entry_size(entry)), '\0');
      if (archive_read_data(reader.get(), data.data(), data.size()) != static_cast<la_ssize_t>(data.size())) return;
      // names_ keeps the stored spelling in archive order, which the count and spelling tests
      // check. The map key is the normalised form, so two entries that differ only in case or
      // slash direction would share one map slot while both stay in names_.
      names_.push_back(archive_entry_pathname(entry));
      files_[LookupKey(names_.back())] = std::move(data);
    }
    // Reached when archive_read_next_header stops returning ARCHIVE_OK, normally at the end of the
    // archive.
    opened_ = true;
  }
  bool opened() const { return opened_; }
  const std::vector<std::string>& names() const { return names_; }
  // Returns a pointer into files_, or nullptr. The pointer stays valid because the single Skin is
  // a function-local static that is never changed after construction.
  const std::string* Find(const std::string& name) const {
    const auto found = files_.find(LookupKey(name));
    return found == files_.end() ? nullptr : &found->second;
  }

 private:
  bool opened_ = false;
  std::vector<std::string> names_;
  std::map<std::string, std::string> files_;
};

// Builds the Skin on first use, with thread-safe static initialisation, so all tests share one
// decompression of the archive.
const Skin& TheSkin() {
  static const Skin skin;
  return skin;
}

// A layout of the skin, looked up as the windows name it ("MainWnd.xml").
pugi::xml_document& Layout(const std::string& name) {
  // Parsed layouts are cached under the exact name passed, not the lookup key, so "MainWnd.xml"
  // and "mainWnd.xml" would be two entries. A missing or unparsable layout is reported once, by
  // whichever test asks first. Later calls get the cached, possibly empty, document, whose lookups
  // yield null nodes. References stay valid because std::map never moves its elements.
  static std::map<std::string, pugi::xml_document> documents;
  auto [it, inserted] = documents.try_emplace(name);
  if (inserted) {
    const std::string* text = TheSkin().Find(name);
    EXPECT_NE(text, nullptr) << name;
    if (text) {
      EXPECT_TRUE(it->second.load_buffer(text->data(), text->size())) << name;
    }
  }
  return it->second;
}

// Pixel dimensions of a PNG. The defaulted == lets EXPECT_EQ compare an optional<PngSize> with a
// PngSize.
struct PngSize {
  unsigned width = 0, height = 0;
  bool operator==(const PngSize&) const = default;
};

// Reads the dimensions without decoding the image. After the 8-byte signature come the first
// chunk's 4-byte length and its 4-byte type, which must be "IHDR" at offset 12. IHDR's data starts
// with width at 16 and height at 20, both big-endian, so at least 24 bytes are needed. For
// example, bytes 00 00 00 C8 at offset 16 give width 200.
std::optional<PngSize> ReadPngSize(const std::string& data) {
  static const std::string kSignature("\x89PNG\r\n\x1a\n", 8);
  if (data.size() < 24 || data.compare(0, 8, kSignature) != 0 || data.compare(12, 4, "IHDR") != 0) return std::nullopt;
  // Puts four bytes together, most significant first. Each char goes through unsigned char so a
  // byte above 0x7F does not sign-extend into the upper bits.
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned>(static_cast<unsigned char>(data[at])) << 24) |
           (static_cast<unsigned>(static_cast<unsigned char>(data[at + 1])) << 16) |
           (static_cast<unsigned>(static_cast<unsigned char>(data[at + 2])) << 8) |
           static_cast<unsigned>(static_cast<unsigned char>(data[at + 3]));
  };
  return PngSize{be32(16), be32(20)};
}

// The images the layouts and the main window use, by folder.
std::vector<std::string> ExpectedImages() {
  // Lists only the 1x names; the image test derives each @2x name from them. series(stem, n)
  // appends stem1.png through stemN.png. Nine series give 4+4+4+4+4+3+3+4+4 = 34 images. The seven
  // main-window stems add 28 and the singles add 7, for 69 in all.
  std::vector<std::string> images;
  auto series = [&](const std::string& stem, int last) {
    for (int i = 1; i <= last; ++i) images.push_back(stem + std::to_string(i) + ".png");
  };
  series("res/common/closebtn", 4);
  series("res/common/closebtnM_", 4);
  series("res/common/minbtn", 4);
  series("res/MessageBoxWnd/againBtn", 4);
  series("res/MessageBoxWnd/cancelBtn", 4);
  series("res/MessageBoxWnd/coverBtn", 3);
  series("res/MessageBoxWnd/openBtn", 3);
  series("res/TipWnd/okBtn", 4);
  series("res/TipWnd/cancelBtn", 4);
  for (const char* stem : {"backBtn", "bg", "cb", "customeBtn", "installBtn", "installDirEdit", "openProduceBtn"}) {
    series(std::string("res/mainWnd/") + stem, 4);
  }
  for (const char* single : {"finished", "installDirEdit", "installPrg1", "installPrg2", "logo", "logo3", "tipLbl"}) {
    images.push_back(std::string("res/mainWnd/") + single + ".png");
  }
  return images;
}

// The layouts under the spelling stored in the archive. The windows ask for some of them with
// other letter case, such as "MainWnd.xml".
const char* const kLayouts[] = {"mainWnd.xml",        "exitTipWnd.xml",     "InstalledPathTipWnd.xml",
                                "MessageBox1Wnd.xml", "MessageBox2Wnd.xml", "NetworkTipWnd.xml"};

TEST(SkinArchive, IsEmbeddedAndOpensFromMemory) {
  ASSERT_TRUE(TheSkin().opened());
  // 244 = 6 layouts + 69 images × 2 (1x and @2x) + 100 animation frames. ExpectedImages yields
  // exactly those 69.
  EXPECT_EQ(TheSkin().names().size(), 244u) << "6 layouts, 69 images at 1x and 2x, 100 animation frames";
}

TEST(SkinArchive, HoldsTheSixLayoutsAndNoLanguageFile) {
  // std::find compares whole strings against names_, so this checks the exact stored spelling,
  // unlike Find, which ignores case and slashes.
  for (const char* layout : kLayouts) {
    EXPECT_NE(std::find(TheSkin().names().begin(), TheSkin().names().end(), layout), TheSkin().names().end())
        << layout << " is stored under its own spelling";
  }
  EXPECT_EQ(TheSkin().Find("language.json"), nullptr);
}

TEST(SkinArchive, LayoutsAreFoundWithoutRegardToLetterCaseOrSlashes) {
  // Both lookups return a pointer to the same map entry. Equal nulls would also pass here, which
  // is why the next lines require non-null results.
  EXPECT_EQ(TheSkin().Find("MainWnd.xml"), TheSkin().Find("mainWnd.xml"));
  EXPECT_NE(TheSkin().Find("ExitTipWnd.xml"), nullptr);
  EXPECT_EQ(TheSkin().Find("res\\mainWnd\\Cb1.png"), TheSkin().Find("res/mainWnd/cb1.png"));
  EXPECT_NE(TheSkin().Find("res\\mainWnd\\Cb1.png"), nullptr);
}

TEST(SkinArchive, EveryImageIsAPngWithASharpCopyOfTwiceItsSize) {
  for (const std::string& image : ExpectedImages()) {
    const std::string* one = TheSkin().Find(image);
    ASSERT_NE(one, nullptr) << image;
    const auto size = ReadPngSize(*one);
    ASSERT_TRUE(size) << image << " is not a PNG";
    const std::string hidpi = image.substr(0, image.size() - 4) + "@2x.png";
    const std::string* two = TheSkin().Find(hidpi);
    ASSERT_NE(two, nullptr) << hidpi;
    EXPECT_EQ(ReadPngSize(*two), (PngSize{size->width * 2, size->height * 2})) << hidpi;
  }
  for (int frame = 0; frame < 100; ++frame) {
    const auto name = ui::FormatFrameName(L"res/mainWnd/installBtnAnimate/%.3d.png", frame);
    // value() throws if the pattern could not be formatted, and gtest reports that as a failure.
    // The wide name is converted to UTF-8 because the archive keys are byte strings.
    const std::string* data = TheSkin().Find(platform::WideToUtf8(name.value()));
    ASSERT_NE(data, nullptr) << frame;
    EXPECT_EQ(ReadPngSize(*data), (PngSize{200, 200})) << frame;
  }
}

// The window icon is a resource of its own, not an archive entry. It goes through the same PNG
// header check and must be 128 by 128.
TEST(SkinArchive, WindowIconIsAnEmbeddedPng) {
  const auto icon = platform::Resource::Find(ui::kWindowIconResourceType, ui::kWindowIconResourceId);
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(ReadPngSize(std::string(reinterpret_cast<const char*>(icon->data()), icon->size())), (PngSize{128, 128}));
}

// ---- windows ----------------------------------------------------------------------------

struct WindowCase {
  const char* layout;  // as the windows name it
  // Compared as raw attribute text, like caption.
  const char* size;
  const char* caption;
  // The Window's Font elements must carry ids 0, 1, 2 … in document order, and entry i is the size
  // of font i.
  std::vector<int> font_sizes;  // by id, from 0
};

class Windows : public testing::TestWithParam<WindowCase> {};

// Every layout's root Window must match its case's size and caption text, have round corners "2,2"
// and use one font family. Only font 0 may be the default. A font out of id order, or a missing
// id, fails the id check. The shadow attributes are then read through ui::ReadShadowSettings and
// must equal the shipped shadow.
TEST_P(Windows, HaveTheirSizeDragAreaFontsShadowAndRoundCorners) {
  const pugi::xml_node window = Layout(GetParam().layout).child("Window");
  ASSERT_TRUE(window);
  EXPECT_STREQ(window.attribute("size").value(), GetParam().size);
  EXPECT_STREQ(window.attribute("caption").value(), GetParam().caption);
  EXPECT_STREQ(window.attribute("roundcorner").value(), "2,2");
  std::vector<int> sizes;
  for (const pugi::xml_node font : window.children("Font")) {
    EXPECT_EQ(font.attribute("id").as_int(-1), static_cast<int>(sizes.size()));
    EXPECT_STREQ(font.attribute("name").value(), "微软雅黑");
    EXPECT_EQ(font.attribute("default").as_bool(), sizes.empty()) << "font 0 is the default";
    sizes.push_back(font.attribute("size").as_int());
  }
  EXPECT_EQ(sizes, GetParam().font_sizes);

  // The callback turns each wide attribute name into UTF-8 for pugixml. It answers nullopt when
  // the Window has no such attribute, and otherwise the value converted to wide text.
  const ui::ShadowSettings shadow = ui::ReadShadowSettings([&](std::wstring_view name) -> std::optional<std::wstring> {
    const pugi::xml_attribute attribute = window.attribute(platform::WideToUtf8(name).c_str());
    if (!attribute) return std::nullopt;
    return platform::Utf8ToWide(attribute.value());
  });
  ExpectShippedShadow(shadow);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Windows,
    testing::Values(WindowCase{"MainWnd.xml", "600,400", "0,0,0,35", {14, 16, 14, 12, 24, 40, 14, 32, 18}},
                    WindowCase{"ExitTipWnd.xml", "360,180", "0,0,0,30", {14, 16, 14, 14, 12, 30}},
                    WindowCase{"InstalledPathTipWnd.xml", "360,180", "0,0,0,30", {14, 14}},
                    WindowCase{"MessageBox1Wnd.xml", "360,180", "0,0,0,30", {14, 14}},
                    WindowCase{"MessageBox2Wnd.xml", "360,180", "0,0,0,30", {14, 14}},
                    WindowCase{"NetworkTipWnd.xml", "360,180", "0,0,0,30", {14, 14}}));

// ---- bound controls -----------------------------------------------------------------------

struct ControlCase {
  const char* layout;
  const char* name;
  const char* type;  // nullptr: the layout must not have the control
  // as_int(0) also gives 0 for a missing attribute, so 0 accepts either no width or an explicit 0.
  int width;         // 0: not fixed by the layout
  int height;
  // Compared with strcmp. A missing attribute reads as "", so every listed attribute must be
  // present with exactly this value.
  std::vector<std::pair<const char*, const char*>> attributes;  // further attributes, exact
};

// "layout:name", for failure messages.
std::string Describe(const ControlCase& c) { return std::string(c.layout) + ":" + c.name; }

// pugixml's find_node visits every descendant in document order and returns the first element
// whose name attribute equals name, or an empty node. Elements without a name attribute read as ""
// and so never match a non-empty name.
pugi::xml_node FindNamed(const pugi::xml_document& document, const char* name) {
  return document.find_node(
      [&](const pugi::xml_node& node) { return std::string_view(node.attribute("name").value()) == name; });
}

class BoundControls : public testing::TestWithParam<ControlCase> {};

// A row with a null type passes only if no element carries that name. Otherwise the control must
// exist, its element name (the control type) must match, and its width, height and listed
// attributes must equal the row's.
TEST_P(BoundControls, ExistWithTheirTypeAndSize) {
  const ControlCase& c = GetParam();
  const pugi::xml_node control = FindNamed(Layout(c.layout), c.name);
  if (c.type == nullptr) {
    EXPECT_FALSE(control) << Describe(c) << " must not be in the layout";
    return;
  }
  ASSERT_TRUE(control) << Describe(c);
  EXPECT_STREQ(control.name(), c.type) << Describe(c);
  EXPECT_EQ(control.attribute("width").as_int(0), c.width) << Describe(c);
  EXPECT_EQ(control.attribute("height").as_int(0), c.height) << Describe(c);
  for (const auto& [attribute, value] : c.attributes) {
    EXPECT_STREQ(control.attribute(attribute).value(), value) << Describe(c) << " " << attribute;
  }
}

// One row per bound control, including rows that require a name to be absent from a layout.
std::vector<ControlCase> ControlTable() {
  const char* main = "MainWnd.xml";
  std::vector<ControlCase> table = {
      {main, "winCtn", "VerticalLayout", 0, 0, {{"bkimage", "res\\mainWnd\\bg1.png"}}},
      {main, "titleTabLt", "TabLayout", 200, 30, {}},
      {main, "mainTabLt", "TabLayout", 0, 0, {}},
      {main, "defaultInstallBtn", "Button", 200, 46, {{"normalimage", "res\\mainWnd\\installBtn1.png"}}},
      {main, "customeBtn", "Button", 87, 19, {{"normalimage", "res\\mainWnd\\customeBtn1.png"}}},
      {main, "tipLbl", "Label", 120, 36, {{"visible", "false"}, {"bkimage", "res\\mainWnd\\tipLbl.png"}}},
      {main, "treatyCb", "CheckBox", 62, 20, {{"selected", "true"}, {"text", "已同意"}}},
      {main, "treatyBtn", "CheckBox", 110, 20, {{"selected", "true"}, {"text", "《用户许可协议》"}}},
      {main, "customeInstallBtn", "Button", 200, 46, {{"normalimage", "res\\mainWnd\\installBtn1.png"}}},
      {main, "installDirEdit", "Edit", 340, 36, {{"bkimage", "res\\mainWnd\\installDirEdit.png"}}},
      {main, "chDirBtn", "Button", 81, 36, {{"normalimage", "res\\mainWnd\\installDirEdit1.png"}}},
      {main, "createDSCb", "CheckBox", 139, 20, {{"selected", "true"}, {"text", "创建桌面快捷方式"}}},
      {main, "createQSCb", "CheckBox", 139, 20, {{"selected", "true"}, {"text", "添加到快速启动栏"}}},
      {main, "backBtn", "Button", 64, 30, {{"normalimage", "res\\mainWnd\\backBtn1.png"}}},
      {main, "titleGrpCtn", "HorizontalLayout", 58, 24, {}},
      {main, "minbtn", "Button", 24, 24, {{"normalimage", "file='res\\common\\minbtn1.png' fade='255'"}}},
      {main, "closebtn", "Button", 24, 24, {{"normalimage", "file='res\\common\\closebtn1.png' fade='255'"}}},
      {main,
       "progressAnLb",
       "SequenceButton",
       200,
       200,
       {{"sequencebkimage", "res\\mainWnd\\installBtnAnimate\\%.3d.png"},
        {"sequencecount", "100"},
        {"sequencespan", "30"},
        {"sequenceround", "false"},
        {"autostart", "true"}}},
      {main, "installingTipLbl", "Label", 0, 20, {{"visible", "false"}, {"text", "正在安装中，请耐心等待..."}}},
      {main,
       "progressLb",
       "Label",
       360,
       30,
       {{"font", "8"}, {"align", "center"}, {"text", "正在安装中:0%，请稍候..."}}},
      {main,
       "installPrg",
       "Progress",
       520,
       8,
       {{"bkimage", "res\\mainWnd\\installPrg1.png"},
        {"isstretchfore", "false"},
        {"foreimage", "file='res\\mainWnd\\installPrg2.png' corner='2,2,2,2' mask='#FFFF0000'"}}},
      {main, "openProduceBtn", "Button", 200, 46, {{"normalimage", "res\\mainWnd\\openProduceBtn1.png"}}},
      // Optional controls the shipped layout leaves out.
      {main, "finishedLbl", nullptr, 0, 0, {}},
      {main, "softNameLbl", nullptr, 0, 0, {}},
      {main, "installLogo", nullptr, 0, 0, {}},
      {main, "languageCombo", nullptr, 0, 0, {}},
      {"MessageBox1Wnd.xml", "captionLbl", "Label", 0, 24, {{"text", "CAPTION"}}},
      {"MessageBox1Wnd.xml", "textLbl", "Label", 0, 0, {{"text", "TEXT"}, {"multiline", "true"}, {"align", "center"}}},
      {"MessageBox1Wnd.xml",
       "okBtn",
       "Button",
       100,
       34,
       {{"text", "知道了"},
        {"bkcolor", "#FF0066FF"},
        {"hotbkcolor", "#FF4992FF"},
        {"pushedbkcolor", "#FF025BE1"},
        {"borderround", "3,3"}}},
      {"MessageBox1Wnd.xml", "cancelBtn", nullptr, 0, 0, {}},
      {"MessageBox2Wnd.xml", "captionLbl", "Label", 0, 24, {{"text", "CAPTION"}}},
      {"MessageBox2Wnd.xml", "textLbl", "Label", 0, 0, {{"text", "TEXT"}, {"multiline", "true"}, {"align", "center"}}},
      {"MessageBox2Wnd.xml", "okBtn", nullptr, 0, 0, {}},
      {"MessageBox2Wnd.xml", "cancelBtn", nullptr, 0, 0, {}},
      {"ExitTipWnd.xml", "okBtn", "Button", 76, 32, {{"normalimage", "res\\TipWnd\\okBtn1.png"}}},
      {"ExitTipWnd.xml", "cancelBtn", "Button", 76, 32, {{"normalimage", "res\\TipWnd\\cancelBtn1.png"}}},
      {"InstalledPathTipWnd.xml", "cancelBtn", "Button", 76, 32, {{"normalimage", "res\\MessageBoxWnd\\openBtn1.png"}}},
      {"InstalledPathTipWnd.xml", "okBtn", "Button", 120, 32, {{"normalimage", "res\\MessageBoxWnd\\coverBtn1.png"}}},
      {"NetworkTipWnd.xml", "cancelBtn", "Button", 76, 32, {{"normalimage", "res\\MessageBoxWnd\\cancelBtn1.png"}}},
      {"NetworkTipWnd.xml", "okBtn", "Button", 76, 32, {{"normalimage", "res\\MessageBoxWnd\\againBtn1.png"}}},
  };
  // The five dialogs share one close button, so its row is appended for each of them. The main
  // window's closebtn uses another image with a fade and has its own row.
  for (const char* dialog :
       {"MessageBox1Wnd.xml", "MessageBox2Wnd.xml", "ExitTipWnd.xml", "InstalledPathTipWnd.xml", "NetworkTipWnd.xml"}) {
    table.push_back({dialog, "closebtn", "Button", 24, 24, {{"normalimage", "res\\common\\closebtnM_1.png"}}});
  }
  return table;
}

// gtest parameter names may contain only letters, digits and underscores, so every other character
// becomes '_'. For example, "MainWnd.xml_minbtn" becomes "MainWnd_xml_minbtn". Each layout and
// name pair occurs once, so the names stay unique.
INSTANTIATE_TEST_SUITE_P(Layouts, BoundControls, testing::ValuesIn(ControlTable()), [](const auto& test_case) {
  std::string name = std::string(test_case.param.layout) + "_" + test_case.param.name;
  std::replace_if(
      name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
  return name;
});

// The fixed dialogs show their own texts.
struct TextCase {
  const char* layout;
  std::vector<const char*> texts;
};

class DialogTexts : public testing::TestWithParam<TextCase> {};

TEST_P(DialogTexts, AreInTheLayout) {
  for (const char* text : GetParam().texts) {
    // Any element whose text attribute equals the string counts, whatever its type or position in
    // the layout.
    const pugi::xml_node label = Layout(GetParam().layout).find_node([&](const pugi::xml_node& node) {
      return std::string_view(node.attribute("text").value()) == text;
    });
    EXPECT_TRUE(label) << GetParam().layout << ": " << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DialogTexts,
                         testing::Values(TextCase{"ExitTipWnd.xml", {"温馨提示", "您确定要退出安装吗？"}},
                                         TextCase{"InstalledPathTipWnd.xml",
                                                  {"温馨提示", "检测到计算机中已存在此软件，是否为您更新为最新版本？"}},
                                         TextCase{"NetworkTipWnd.xml",
                                                  {"温馨提示", "当前网络环境较差，请在网络通畅时进行重试"}},
                                         TextCase{"MainWnd.xml", {"安装路径：", "其他选项：", "安装完成"}}));

// children counts the direct child nodes. A name that FindNamed does not find gives an empty node
// and a count of 0. The title tab's second child must be backBtn.
TEST(MainPages, TheTabLayoutHoldsFourPagesAndTheTitleTabThree) {
  const pugi::xml_document& layout = Layout("MainWnd.xml");
  auto children = [](const pugi::xml_node& node) {
    return static_cast<int>(std::distance(node.children().begin(), node.children().end()));
  };
  EXPECT_EQ(children(FindNamed(layout, "mainTabLt")), 4);
  const pugi::xml_node title = FindNamed(layout, "titleTabLt");
  ASSERT_EQ(children(title), 3);
  EXPECT_STREQ(std::next(title.children().begin())->attribute("name").value(), "backBtn");
}

// ---- the shipped animation ----------------------------------------------------------------

TEST(ShippedAnimation, ShowsFrames000To099AndStartsOverEvery30Milliseconds) {
  // Builds the animation's settings as the control's attributes give them. It starts from the
  // SequenceButton defaults and applies every attribute in document order, with name and value
  // widened.
  const pugi::xml_node control = FindNamed(Layout("MainWnd.xml"), "progressAnLb");
  ASSERT_TRUE(control);
  ui::SequenceSettings settings = ui::SequenceButtonDefaults();
  for (const pugi::xml_attribute attribute : control.attributes()) {
    ui::ApplySequenceAttribute(settings, platform::Utf8ToWide(attribute.name()),
                               platform::Utf8ToWide(attribute.value()));
  }
  EXPECT_TRUE(settings.autostart);
  // The span of 30 from the layout must give a 30 ms timer.
  EXPECT_EQ(ui::SequenceTimerPeriod(settings.span), 30u);

  // 250 ticks go through the 100 frames twice and then 50 more. Tick 100 must show frame 0 and
  // tick 249 frame 49, so the timer never stops and the wrap from 99 back to 0 happens twice. Each
  // frame's formatted name must be an archive entry.
  ui::FrameSequence sequence;
  for (int tick = 0; tick < 250; ++tick) {
    const ui::FrameSequence::Step step = sequence.Tick(settings);
    ASSERT_FALSE(step.stop_timer) << tick;
    ASSERT_EQ(step.frame, tick % 100) << tick;
    const auto name = ui::FormatFrameName(settings.pattern, *step.frame);
    ASSERT_TRUE(name.has_value());
    EXPECT_NE(TheSkin().Find(platform::WideToUtf8(*name)), nullptr) << platform::WideToUtf8(*name);
  }
}

}  // namespace
