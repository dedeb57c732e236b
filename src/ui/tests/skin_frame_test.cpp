// CSkinFrame on the headless host: windows built from the embedded skin archive (the
// test program embeds the build's archive as resource "SKINRES" 147, as the installer
// does) and from small skins written by the tests, with the drop shadow their layouts
// ask for and the Esc filter.
#include "src/ui/skin_frame.h"

#include <gtest/gtest.h>

#include <string>

#include "src/ui/tests/skin_test_support.h"

namespace {

using SkinUI::CSkinFrame;
using ui::testing::TempSkin;
namespace host = SkinUI::host;

// Exposes what the tests check. Open asks for caption, maximise and minimise style bits, so the
// tests can see which of them the frame removes.
class Frame : public CSkinFrame {
 public:
  using CSkinFrame::CSkinFrame;
  bool Open() {
    return Create(nullptr, L"test",
                  host::style::kVisible | host::style::kCaption | host::style::kMaximizeBox | host::style::kMinimizeBox,
                  0);
  }
  // The cast holds only under the headless host that the fixture sets up.
  host::HeadlessSurface& surface() { return *static_cast<host::HeadlessSurface*>(GetSurface()); }
  int inits = 0;

 protected:
  // The base runs first, so inits counts only completed initialisations; the shipped-window test
  // expects exactly one per Open.
  void InitWindow() override {
    CSkinFrame::InitWindow();
    ++inits;
  }
};

using SkinFrameTest = ui::testing::HeadlessSkinTest;

// ---- the shipped windows -------------------------------------------------------------

struct ShippedCase {
  const wchar_t* layout;  // as the windows name it
  int width, height;
  const wchar_t* class_name;
  const wchar_t* named_control;
  // Matched as a substring of the single reported error.
  const char* expected_error;  // the one layout problem a plain frame has, or null
};

class ShippedWindows : public SkinFrameTest, public testing::WithParamInterface<ShippedCase> {};

// The shadow is size 6 with offset 1,1, and the insets agree with that: 6 − 1 = 5 on the left and
// top, and 6 + 1 = 7 on the right and bottom. So the 600 by 400 main window gets a 612 by 412
// surface.
TEST_P(ShippedWindows, AreBuiltFromTheEmbeddedArchiveWithTheirShadow) {
  const ShippedCase& c = GetParam();
  Frame frame(ui::DescriptorForLayout(c.layout));
  EXPECT_EQ(frame.GetWindowClassName(), c.class_name);
  EXPECT_EQ(frame.GetSkinFile(), c.layout);
  EXPECT_EQ(frame.GetSkinFolder(), L"");
  EXPECT_EQ(frame.GetResourceType(), 4);
  EXPECT_EQ(frame.GetResourceID(), 147);
  ASSERT_TRUE(frame.Open());
  EXPECT_EQ(frame.inits, 1);
  if (c.expected_error) {
    ASSERT_EQ(frame.GetLayoutErrors().size(), 1u);
    EXPECT_NE(frame.GetLayoutErrors().front().find(c.expected_error), std::string::npos)
        << frame.GetLayoutErrors().front();
  } else {
    EXPECT_TRUE(frame.GetLayoutErrors().empty()) << frame.GetLayoutErrors().front();
  }
  EXPECT_NE(frame.FindControl(c.named_control), nullptr);
  // The caption bar and the maximise box go; the other style bits stay.
  EXPECT_EQ(frame.GetStyle() & (host::style::kCaption | host::style::kMaximizeBox), 0u);
  EXPECT_NE(frame.GetStyle() & host::style::kMinimizeBox, 0u);
  // Every shipped layout: size 6, sharpness 10, darkness 20, offset 1,1, #26003B76.
  ASSERT_TRUE(frame.IsShadowShown());
  const SkinUI::CWindowShadow& shadow = frame.GetShadow();
  EXPECT_EQ(shadow.size(), 6);
  EXPECT_EQ(shadow.sharpness(), 10);
  EXPECT_EQ(shadow.darkness(), 20);
  EXPECT_EQ(shadow.offset_x(), 1);
  EXPECT_EQ(shadow.offset_y(), 1);
  EXPECT_EQ(shadow.color(), 0x26003B76u);
  EXPECT_FALSE(shadow.image().has_value());
  // The surface is the content and the shadow band: 5 left and top, 7 right and bottom.
  host::HeadlessSurface& surface = frame.surface();
  EXPECT_EQ(surface.frame_insets(), (host::Rect{5, 5, 7, 7}));
  EXPECT_EQ(surface.width(), c.width + 12);
  EXPECT_EQ(surface.height(), c.height + 12);
  // The band below the content is painted in the shadow's blue, faintly.
  const std::uint32_t band = surface.PixelAt(5 + c.width / 2, 5 + c.height + 1);
  EXPECT_GT(band >> 24, 0u);
  EXPECT_LT(band >> 24, 0x80u);
  EXPECT_NEAR(static_cast<int>(band & 0xFF), 0x76, 8);
  EXPECT_LE((band >> 16) & 0xFF, 8u);
  // The content itself is opaque.
  EXPECT_EQ(surface.PixelAt(5 + c.width / 2, 5 + c.height / 2) >> 24, 0xFFu);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShippedWindows,
    testing::Values(  // Entry "mainWnd.xml". Its SequenceButton is the main window's factory's to create.
        ShippedCase{L"MainWnd.xml", 600, 400, L"MainWnd", L"mainTabLt", "unknown element 'SequenceButton'"},
        ShippedCase{L"ExitTipWnd.xml", 360, 180, L"ExitTipWnd", L"okBtn", nullptr},
        ShippedCase{L"InstalledPathTipWnd.xml", 360, 180, L"InstalledPathTipWnd", L"okBtn", nullptr},
        ShippedCase{L"MessageBox1Wnd.xml", 360, 180, L"MessageBox1Wnd", L"textLbl", nullptr},
        ShippedCase{L"MessageBox2Wnd.xml", 360, 180, L"MessageBox2Wnd", L"captionLbl", nullptr},
        ShippedCase{L"NetworkTipWnd.xml", 360, 180, L"NetworkTipWnd", L"cancelBtn", nullptr}),
    [](const auto& test_case) {
      // Narrows each wide character to a char, which holds the class name unchanged only because
      // every class name here is ASCII.
      std::wstring name = test_case.param.class_name;
      return std::string(name.begin(), name.end());
    });

// Without a compositor the shadow still counts as shown, but the surface has no band. Its width is
// the content's 360, and even the corner pixel is opaque.
TEST_F(SkinFrameTest, WithoutACompositorTheWindowHasNoShadowBand) {
  headless().SetComposited(false);
  Frame frame(ui::DescriptorForLayout(L"ExitTipWnd.xml"));
  ASSERT_TRUE(frame.Open());
  EXPECT_TRUE(frame.IsShadowShown());
  EXPECT_EQ(frame.surface().frame_insets(), (host::Rect{0, 0, 0, 0}));
  EXPECT_EQ(frame.surface().width(), 360);
  EXPECT_EQ(frame.surface().PixelAt(0, 0) >> 24, 0xFFu);
}

TEST_F(SkinFrameTest, AMissingSkinResourceGivesAWindowWithoutControls) {
  // With nothing under resource id 9147 the frame still opens. It has no root control and no
  // shadow, and it reports a layout error; Esc still leaves the window open.
  ui::SkinDescriptor descriptor = ui::DescriptorForLayout(L"MainWnd.xml");
  descriptor.resource_id = 9147;  // nothing is embedded under this id
  Frame frame(descriptor);
  ASSERT_TRUE(frame.Open());
  EXPECT_EQ(frame.GetPaintManager().GetRoot(), nullptr);
  EXPECT_FALSE(frame.IsShadowShown());
  EXPECT_FALSE(frame.GetLayoutErrors().empty());
  frame.surface().KeyDown(host::key::kEscape);
  headless().RunPending();
  EXPECT_TRUE(frame.IsWindow());
}

// The paint manager holds a pointer to the frame's own shadow. Destroying the frame with its
// window still open must leave no surface behind once pending work has run.
TEST_F(SkinFrameTest, AFrameDestroyedWithItsWindowOpenDetachesTheShadowFirst) {
  auto frame = std::make_unique<Frame>(ui::DescriptorForLayout(L"MainWnd.xml"));
  ASSERT_TRUE(frame->Open());
  ASSERT_TRUE(frame->IsShadowShown());
  SkinUI::CPaintManager* pm = &frame->GetPaintManager();
  EXPECT_EQ(pm->GetShadow(), &frame->GetShadow());
  frame.reset();  // the sanitizer build catches a shadow outliving what it paints on
  headless().RunPending();
  EXPECT_TRUE(headless().surfaces().empty());
}

// ---- the layout's shadow attributes ----------------------------------------------------

struct ShadowCase {
  const char* name;
  const char* attributes;  // of the Window element
  bool shown;
  int size, sharpness, darkness, x, y;
  std::uint32_t color;
};

class ShadowAttributes : public SkinFrameTest, public testing::WithParamInterface<ShadowCase> {};

// Writes w.xml but opens it as W.xml, so the open succeeds only if that lookup ignores letter
// case. The table shows the rules. showshadow must be "true" in any letter case: "yes", "1" and "
// true" do not count. Without it, shadowsize leaves size at 0. Colour may have a leading "#", and
// a value that is not hex keeps the default. One number sets only x, and non-numbers keep the
// defaults.
TEST_P(ShadowAttributes, AreAppliedAsTheyParse) {
  const ShadowCase& c = GetParam();
  TempSkin skin;
  skin.Write("w.xml", std::string("<Window size=\"200,100\" ") + c.attributes +
                          "><VerticalLayout name=\"root\" bkcolor=\"#FFFFFFFF\"/></Window>");
  Frame frame(skin.Descriptor(L"W.xml"));
  ASSERT_TRUE(frame.Open());
  ASSERT_NE(frame.FindControl(L"root"), nullptr);
  EXPECT_EQ(frame.IsShadowShown(), c.shown);
  EXPECT_EQ(frame.GetPaintManager().GetShadow(), c.shown ? &frame.GetShadow() : nullptr);
  const SkinUI::CWindowShadow& shadow = frame.GetShadow();
  EXPECT_EQ(shadow.size(), c.size);
  EXPECT_EQ(shadow.sharpness(), c.sharpness);
  EXPECT_EQ(shadow.darkness(), c.darkness);
  EXPECT_EQ(shadow.offset_x(), c.x);
  EXPECT_EQ(shadow.offset_y(), c.y);
  EXPECT_EQ(shadow.color(), c.color);
  // The surface grows past the 200-pixel content only when the shadow is shown and its size is
  // above 0.
  const bool band = c.shown && c.size > 0;
  EXPECT_EQ(frame.surface().width() > 200, band);
}

// The shadow's own defaults: size 0, sharpness 5, darkness 20, no offset, opaque black.
INSTANTIATE_TEST_SUITE_P(
    Table, ShadowAttributes,
    testing::Values(
        ShadowCase{"TRUE_shows", "showshadow=\"TRUE\" shadowsize=\"6\"", true, 6, 5, 20, 0, 0, 0xFF000000},
        ShadowCase{"True_shows", "showshadow=\"True\" shadowsize=\"4\"", true, 4, 5, 20, 0, 0, 0xFF000000},
        ShadowCase{"yes_does_not", "showshadow=\"yes\" shadowsize=\"6\"", false, 0, 5, 20, 0, 0, 0xFF000000},
        ShadowCase{"1_does_not", "showshadow=\"1\" shadowsize=\"6\"", false, 0, 5, 20, 0, 0, 0xFF000000},
        ShadowCase{"true_with_space_does_not", "showshadow=\" true\" shadowsize=\"6\"", false, 0, 5, 20, 0, 0,
                   0xFF000000},
        ShadowCase{"absent_does_not", "shadowsize=\"6\"", false, 0, 5, 20, 0, 0, 0xFF000000},
        ShadowCase{"color_with_hash", "showshadow=\"true\" shadowsize=\"3\" shadowcolor=\"#26003B76\"", true, 3, 5, 20,
                   0, 0, 0x26003B76},
        ShadowCase{"color_without_hash", "showshadow=\"true\" shadowsize=\"3\" shadowcolor=\"26003B76\"", true, 3, 5,
                   20, 0, 0, 0x26003B76},
        ShadowCase{"color_not_hex_keeps_default", "showshadow=\"true\" shadowsize=\"3\" shadowcolor=\"#xyz\"", true, 3,
                   5, 20, 0, 0, 0xFF000000},
        ShadowCase{"position_one_number_sets_x", "showshadow=\"true\" shadowsize=\"3\" shadowposition=\"2\"", true, 3,
                   5, 20, 2, 0, 0xFF000000},
        ShadowCase{"position_not_numbers_keeps_default", "showshadow=\"true\" shadowsize=\"3\" shadowposition=\"a,b\"",
                   true, 3, 5, 20, 0, 0, 0xFF000000},
        ShadowCase{"numbers_not_numbers_keep_defaults",
                   "showshadow=\"true\" shadowsize=\"x\" shadowsharpness=\"\" shadowdarkness=\"dark\"", true, 0, 5, 20,
                   0, 0, 0xFF000000},
        ShadowCase{"all_of_them",
                   "showshadow=\"true\" shadowsize=\"8\" shadowsharpness=\"12\" shadowdarkness=\"30\" "
                   "shadowposition=\"-1,2\" shadowcolor=\"#80112233\"",
                   true, 8, 12, 30, -1, 2, 0x80112233}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// With a shadow image, the surface insets are the image's corner. The hole defaults to the corner,
// and shadowholeoffset "4,5" replaces only its left and top, giving 4,5,10,11.
TEST_F(SkinFrameTest, AShadowImageGetsItsCornerAndHoleInsets) {
  TempSkin skin;
  skin.Write("w.xml",
             "<Window size=\"200,100\" showshadow=\"true\" shadowimage=\"shadow.png\" shadowcorner=\"8,9,10,11\">"
             "<VerticalLayout name=\"root\"/></Window>");
  skin.Write("v.xml",
             "<Window size=\"200,100\" showshadow=\"true\" shadowimage=\"shadow.png\" shadowcorner=\"8,9,10,11\" "
             "shadowholeoffset=\"4,5\"><VerticalLayout name=\"root\"/></Window>");
  Frame corner_only(skin.Descriptor(L"w.xml"));
  ASSERT_TRUE(corner_only.Open());
  ASSERT_TRUE(corner_only.GetShadow().image().has_value());
  EXPECT_EQ(corner_only.GetShadow().image()->file, "shadow.png");
  EXPECT_EQ(corner_only.GetShadow().image()->corner, (SkinUI::Edges{8, 9, 10, 11}));
  EXPECT_EQ(corner_only.GetShadow().hole(), (SkinUI::Edges{8, 9, 10, 11}));  // the hole defaults to the corner
  EXPECT_EQ(corner_only.surface().frame_insets(), (host::Rect{8, 9, 10, 11}));
  Frame with_hole(skin.Descriptor(L"v.xml"));
  ASSERT_TRUE(with_hole.Open());
  EXPECT_EQ(with_hole.GetShadow().hole(), (SkinUI::Edges{4, 5, 10, 11}));  // the missing numbers keep the corner's
}

// ---- keys and classes ------------------------------------------------------------------

TEST_F(SkinFrameTest, EscNeitherClosesTheWindowNorReachesTheFocusedControl) {
  // Esc is ignored both with no control focused and with closebtn focused. Return on the focused
  // closebtn clicks it, and that click closes the window.
  Frame frame(ui::DescriptorForLayout(L"ExitTipWnd.xml"));
  ASSERT_TRUE(frame.Open());
  frame.surface().KeyDown(host::key::kEscape);
  headless().RunPending();
  EXPECT_TRUE(frame.IsWindow());
  // Other keys still work: Return activates the focused button, whose click the
  // window's default handling takes for "closebtn".
  SkinUI::CControl* close = frame.FindControl(L"closebtn");
  ASSERT_NE(close, nullptr);
  close->SetFocus();
  frame.surface().KeyDown(host::key::kEscape);
  headless().RunPending();
  EXPECT_TRUE(frame.IsWindow());
  frame.surface().KeyDown(host::key::kReturn);
  headless().RunPending();
  EXPECT_FALSE(frame.IsWindow());
}

// The first Esc closes the combo's drop-down overlay, and the second does nothing, so neither
// closes the window.
TEST_F(SkinFrameTest, EscClosesAnOpenDropDownListButNotTheWindow) {
  TempSkin skin;
  skin.Write("w.xml",
             "<Window size=\"200,200\"><VerticalLayout><Combo name=\"combo\" height=\"24\">"
             "<ListLabelElement text=\"one\"/><ListLabelElement text=\"two\"/></Combo></VerticalLayout></Window>");
  Frame frame(skin.Descriptor(L"w.xml"));
  ASSERT_TRUE(frame.Open());
  SkinUI::CControl* combo = frame.FindControl(L"combo");
  ASSERT_NE(combo, nullptr);
  ASSERT_TRUE(combo->Activate());
  ASSERT_EQ(frame.GetPaintManager().GetOverlay(), combo);
  frame.surface().KeyDown(host::key::kEscape);
  headless().RunPending();
  EXPECT_EQ(frame.GetPaintManager().GetOverlay(), nullptr);
  EXPECT_TRUE(frame.IsWindow());
  frame.surface().KeyDown(host::key::kEscape);
  headless().RunPending();
  EXPECT_TRUE(frame.IsWindow());
}

TEST_F(SkinFrameTest, TheFactoryCreatesNothingSoAnInstallerClassIsAnError) {
  TempSkin skin;
  skin.Write("w.xml",
             "<Window size=\"200,200\"><VerticalLayout name=\"root\">\n"
             "<SequenceButton name=\"anim\" sequencecount=\"4\"/>\n<Label name=\"after\"/></VerticalLayout></Window>");
  Frame frame(skin.Descriptor(L"w.xml"));
  ASSERT_TRUE(frame.Open());
  EXPECT_EQ(frame.CreateControl(L"SequenceButton"), nullptr);
  EXPECT_EQ(frame.FindControl(L"anim"), nullptr);
  ASSERT_FALSE(frame.GetLayoutErrors().empty());
  EXPECT_NE(frame.GetLayoutErrors().front().find("w.xml:2"), std::string::npos) << frame.GetLayoutErrors().front();
}

}  // namespace
