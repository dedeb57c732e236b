// Hit testing, state images and image drawing, checked on the pixels that the
// headless host's surfaces receive.
#include <gtest/gtest.h>

#include "skinui/render/render.h"
#include "skinui/tests/test_support.h"

namespace SkinUI::testing {
namespace {

// Pixel values the checks compare against exactly.
constexpr std::uint32_t kRed = 0xFFE53935, kGreen = 0xFF43A047, kBlue = 0xFF1E88E5, kGrey = 0xFF9E9E9E,
                        kPurple = 0xFF8E24AA, kPage = 0xFFF4F6FA, kBlack = 0xFF000000, kEdge = 0xFFFF0000,
                        kMiddle = 0xFF00C000, kMaskBlue = 0xFF0000FF;

class Rendering : public HeadlessTest {};

// FindControlAt returns the innermost control under the point. A disabled control is still found.
// A point in the tab layout's inset finds the tab layout itself. A point outside the window finds
// nothing.
TEST_F(Rendering, FindsTheControlUnderAPoint) {
  RecordingWindow window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  struct Case {
    int x, y;
    const wchar_t* expected;  // nullptr: nothing there
  } cases[] = {
      {12, 42, L"okBtn"},      {65, 45, L"offBtn"},  // a disabled control is still found
      {5, 5, L"titleLbl"},     {275, 15, L"minbtn"}, {305, 15, L"closebtn"},
      {100, 200, L"page0"},    {5, 35, L"pages"},  // the tab layout's inset
      {100, 100, L"pathEdit"}, {-1, 10, nullptr},    {320, 10, nullptr},
  };
  for (const Case& c : cases) {
    CControl* hit = window.GetPaintManager().FindControlAt(c.x, c.y);
    if (!c.expected) {
      EXPECT_EQ(hit, nullptr) << c.x << "," << c.y;
    } else {
      ASSERT_NE(hit, nullptr) << c.x << "," << c.y;
      EXPECT_EQ(hit->GetName(), c.expected) << c.x << "," << c.y;
    }
  }
  // A hidden page is not hit.
  static_cast<CTabLayout*>(window.FindControl(L"pages"))->SelectItem(1);
  EXPECT_NE(window.GetPaintManager().FindControlAt(12, 42)->GetName(), L"okBtn");
}

// Normal, hot and pushed images are red, green and blue. Dragging off while pressed drops the
// pushed look, and coming back restores it. Only a release inside gives a click. The log shows
// focus taken on press and one click on release.
TEST_F(Rendering, ButtonImagesFollowThePointer) {
  RecordingWindow window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  host::HeadlessSurface& surface = window.surface();
  // (12, 42) lies inside okBtn, away from its text.
  EXPECT_EQ(surface.PixelAt(12, 42), kRed);
  surface.MouseMove(12, 42);
  EXPECT_EQ(surface.PixelAt(12, 42), kGreen);
  surface.MouseDown(12, 42);
  EXPECT_EQ(surface.PixelAt(12, 42), kBlue);
  surface.MouseMove(150, 200);  // dragged off while pressed: no longer pushed
  EXPECT_NE(surface.PixelAt(12, 42), kBlue);
  surface.MouseMove(12, 42);
  EXPECT_EQ(surface.PixelAt(12, 42), kBlue);
  surface.MouseUp(12, 42);
  EXPECT_EQ(surface.PixelAt(12, 42), kGreen);
  surface.MouseMove(150, 200);
  EXPECT_EQ(surface.PixelAt(12, 42), kRed);
  EXPECT_EQ(surface.PixelAt(62, 42), kGrey);  // offBtn is disabled
  window.FindControl(L"okBtn")->SetEnabled(false);
  // Disabling repaints at once with the disabled image, with no pending work run.
  EXPECT_EQ(surface.PixelAt(12, 42), kGrey);
  EXPECT_EQ(window.log, (std::vector<std::string>{"setfocus:okBtn", "click:okBtn"}));
}

TEST_F(Rendering, AReleaseOutsideTheButtonIsNoClick) {
  RecordingWindow window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  // CentreOf gives the middle of the control's rectangle as a pair.
  auto [x, y] = window.CentreOf(L"okBtn");
  window.surface().MouseMove(x, y);
  window.surface().MouseDown(x, y);
  window.surface().MouseMove(150, 200);
  // Pressed inside and released outside: focus was taken, but no click is logged.
  window.surface().MouseUp(150, 200);
  EXPECT_EQ(window.log, (std::vector<std::string>{"setfocus:okBtn"}));
  // A click on a disabled button logs nothing, not even focus.
  window.surface().Click(62, 42);  // disabled: nothing at all
  EXPECT_EQ(window.log, (std::vector<std::string>{"setfocus:okBtn"}));
}

// frameLbl spans x 110..169 and y 40..59. The 3-pixel corners are copied unscaled at both ends,
// the edges stretch along one axis, and the middle fills the rest. holeLbl has no middle, so the
// page colour shows through. maskLbl's red, the mask colour, is left undrawn.
TEST_F(Rendering, NineSliceKeepsCornersAndStretchesTheRest) {
  RecordingWindow window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  host::HeadlessSurface& surface = window.surface();
  // frameLbl: 60x20 at (110, 40) from a 9x9 image with 3-pixel corners.
  struct Case {
    int x, y;
    std::uint32_t expected;
  } cases[] = {
      {110, 40, kBlack},  {112, 42, kBlack},    {169, 59, kBlack},  {167, 57, kBlack},  // corners stay 3x3
      {140, 40, kEdge},   {140, 59, kEdge},     {110, 50, kEdge},   {169, 50, kEdge},   // edges stretch
      {113, 43, kMiddle}, {140, 50, kMiddle},   {166, 56, kMiddle},                     // the middle fills
      {221, 50, kPage},   {206, 40, kBlack},                                            // holeLbl: no middle
      {182, 50, kPage},   {192, 50, kMaskBlue},                                         // maskLbl: red masked out
  };
  for (const Case& c : cases) {
    EXPECT_EQ(surface.PixelAt(c.x, c.y), c.expected) << c.x << "," << c.y;
  }
}

// At scale 2 the surface doubles to 640 and an @2x file wins over the plain one. Without one, the
// plain image is used.
TEST_F(Rendering, PrefersDoubleSizeImagesAtScaleTwo) {
  host().SetScaleFactor(2);
  RecordingWindow window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  EXPECT_EQ(cairo_image_surface_get_width(window.surface().image()), 640);
  EXPECT_EQ(window.surface().PixelAt(12, 42), kPurple);  // btn1@2x.png
  EXPECT_EQ(window.surface().PixelAt(62, 42), kGrey);    // no btn4@2x.png: the plain one
}

// The two labels name the same file in different case, so it is decoded once. The second window
// reuses the decoded image. The missing image is skipped, leaving the layout's background colour.
TEST_F(Rendering, DecodesEachImageOnceAndSkipsMissingOnes) {
  TempDir skin;
  skin.CopySampleImages();
  skin.Write("two.xml", R"(<Window size="100,40"><HorizontalLayout bkcolor="#FF101010">
    <Label name="a" bkimage="btn1.png"/><Label name="b" bkimage="BTN1.PNG"/><Label name="gone" bkimage="nothing.png"/>
    </HorizontalLayout></Window>)");
  int before = ImageCache::Instance().decode_count();
  RecordingWindow first(L"two.xml", skin.path());
  ASSERT_TRUE(first.Open());
  // Pending work is run so painting, and with it decoding, has happened before counting.
  host().RunPending();
  EXPECT_EQ(ImageCache::Instance().decode_count() - before, 1);
  RecordingWindow second(L"two.xml", skin.path());
  ASSERT_TRUE(second.Open());
  host().RunPending();
  EXPECT_EQ(ImageCache::Instance().decode_count() - before, 1);
  EXPECT_EQ(second.surface().PixelAt(5, 5), kRed);
  EXPECT_EQ(second.surface().PixelAt(95, 5), 0xFF101010u);  // the missing image is not drawn
}

// Each round makes a new source with a new id. The cache size stays at its round-0 value, so
// images of destroyed sources are dropped rather than adding one entry per round.
TEST_F(Rendering, ForgetsTheImagesOfASkinThatIsGone) {
  TempDir skin;
  skin.CopySampleImages();
  std::size_t held = 0;
  for (int round = 0; round < 5; ++round) {
    // A fresh source each round, as a process that reopens its skin has.
    FolderSkinSource source(skin.path());
    EXPECT_NE(ImageCache::Instance().Get(source, "btn1.png", std::nullopt, 1), nullptr);
    EXPECT_NE(ImageCache::Instance().Get(source, "btn1.png", std::nullopt, 1), nullptr);
    if (round == 0) held = ImageCache::Instance().size();
    EXPECT_EQ(ImageCache::Instance().size(), held) << "round " << round;
  }
}

// paints() records each repainted rectangle. Hovering okBtn repaints only its 40 by 20 rectangle
// at (10, 40). A new progress value repaints only the bar.
TEST_F(Rendering, RepaintsOnlyWhatChanged) {
  RecordingWindow window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  host().RunPending();
  window.surface().ClearPaints();
  window.surface().MouseMove(12, 42);
  host().RunPending();
  ASSERT_EQ(window.surface().paints().size(), 1u);
  EXPECT_EQ(window.surface().paints()[0], (host::Rect{10, 40, 40, 20}));
  static_cast<CProgress*>(window.FindControl(L"bar"))->SetValue(90);
  host().RunPending();
  ASSERT_EQ(window.surface().paints().size(), 2u);
  EXPECT_EQ(window.surface().paints()[1], (host::Rect{10, 130, 300, 8}));
}

// SetValue clamps to 0..100. The foreground is cut at the value, not scaled into it.
TEST_F(Rendering, ProgressForegroundIsCutNotSqueezed) {
  RecordingWindow window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  auto* bar = static_cast<CProgress*>(window.FindControl(L"bar"));
  host::HeadlessSurface& surface = window.surface();
  // 40 of 100 over 300 pixels from x = 10: filled up to x = 130.
  EXPECT_EQ(surface.PixelAt(129, 134), 0xFFFB8C00u);
  EXPECT_EQ(surface.PixelAt(131, 134), 0xFFDDDDDDu);
  bar->SetValue(250);  // clamped to 100
  EXPECT_EQ(bar->GetValue(), 100);
  EXPECT_EQ(surface.PixelAt(308, 134), 0xFFFB8C00u);
  bar->SetValue(-5);
  EXPECT_EQ(bar->GetValue(), 0);
  EXPECT_EQ(surface.PixelAt(12, 134), 0xFFDDDDDDu);
}

TEST_F(Rendering, ImagesSetByTheProgramReplaceTheLayouts) {
  RecordingWindow window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  CControl* frame = window.FindControl(L"frameLbl");
  host::HeadlessSurface& surface = window.surface();
  EXPECT_TRUE(frame->SetBkImage(L"btn3.png"));
  EXPECT_EQ(surface.PixelAt(140, 50), kBlue);
  // A description that does not parse returns false and keeps the previous image and its text.
  EXPECT_FALSE(frame->SetBkImage(L"file='btn2.png' corner='1'"));  // does not parse: unchanged
  EXPECT_EQ(frame->GetBkImage(), L"btn3.png");
  EXPECT_EQ(surface.PixelAt(140, 50), kBlue);
  // An empty string clears the background image, so the page colour shows.
  EXPECT_TRUE(frame->SetBkImage(L""));
  EXPECT_EQ(surface.PixelAt(140, 50), kPage);
  auto* ok = static_cast<CButton*>(window.FindControl(L"okBtn"));
  // The new normal image shows at once under the pointer-free button.
  EXPECT_TRUE(ok->SetNormalImage(L"file='btn4.png' fade='255'"));
  EXPECT_EQ(surface.PixelAt(12, 42), kGrey);
}

// The layout's face is resolved to one of the installed CJK families. Measuring four full-width
// glyphs at 20 px checks that real glyphs are used, not missing-glyph boxes.
TEST(Fonts, TheLayoutsFaceFallsBackToAnInstalledCjkFont) {
  std::string family = ResolveFontFamily("微软雅黑");
  EXPECT_TRUE(family == "WenQuanYi Micro Hei" || family == "Noto Sans CJK SC" || family == "Droid Sans Fallback")
      << family;
  Size size = MeasureText("安装完成", FontSpec{"微软雅黑", 20});
  EXPECT_GT(size.cx, 60);  // four full-width glyphs, not boxes of a missing face
  EXPECT_GT(size.cy, 18);
}

}  // namespace
}  // namespace SkinUI::testing
