// Layout windows on the GTK host under Xvfb, end to end: the real window shows what
// the layout describes, xdotool clicks raise "click" from the control under the
// pointer, and Chinese typed through the input method lands in an Edit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process_test_helpers.h"
#include "skinui/host/gtk/tests/gtk_test_support.h"
#include "skinui/window/layout_window.h"

namespace SkinUI::host::testing {
namespace {

// Each colour is the matching bkcolor of kLayout without its alpha byte, since a screenshot pixel
// comes back as 0xRRGGBB; kOkHot is okBtn's hotbkcolor.
constexpr std::uint32_t kTitleBar = 0x2B5797, kPage = 0xF4F6FA, kClose = 0xE81123, kOk = 0x20A050, kCancel = 0xA02020,
                        kOkHot = 0x40C070;

// Controls are found by name, so the tests below depend on these name attributes;
// caption="0,0,0,30" marks the top 30 pixels, the title row, as the area that moves the window,
// which the drag test relies on.
constexpr const char* kLayout = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="320,200" caption="0,0,0,30">
  <Font id="0" name="微软雅黑" size="14" default="true"/>
  <VerticalLayout name="root" bkcolor="#FFF4F6FA">
    <HorizontalLayout name="titleRow" height="30" bkcolor="#FF2B5797">
      <Label name="titleLbl" text="安装 Quillmark" textcolor="#FFFFFFFF" textpadding="8,0,0,0"/>
      <Button name="closebtn" width="30" bkcolor="#FFE81123"/>
    </HorizontalLayout>
    <HorizontalLayout name="buttonRow" height="50" inset="20,10,20,10" childpadding="10">
      <Button name="okBtn" width="80" text="OK" bkcolor="#FF20A050" hotbkcolor="#FF40C070" textcolor="#FFFFFFFF"/>
      <Button name="cancelBtn" width="80" text="取消" bkcolor="#FFA02020" textcolor="#FFFFFFFF"/>
    </HorizontalLayout>
    <Edit name="pathEdit" height="26" padding="20,0,20,0" bkcolor="#FFFFFFFF" bordercolor="#FF9E9E9E"
          bordersize="1"/>
  </VerticalLayout>
</Window>
)";

// A layout window that notes every notification as "type:sender".
class RecordingWindow : public CLayoutWindow {
 public:
  // The file and folder are handed back unchanged through GetSkinFile and GetSkinFolder, so the
  // window loads the layout from the test's private folder.
  RecordingWindow(std::wstring file, std::filesystem::path folder)
      : file_(std::move(file)), folder_(std::move(folder)) {}
  std::wstring GetWindowClassName() const override { return L"GtkHostTestWindow"; }
  std::wstring GetSkinFile() override { return file_; }
  std::wstring GetSkinFolder() override { return Widen(folder_.string()); }
  int GetResourceType() const override { return 1; }
  // Each entry is the notification type, a colon and the sender's name, or "-" when there is no
  // sender; the base Notify still runs afterwards, so default handling such as closebtn closing
  // the window is kept.
  void Notify(TNotify& msg) override {
    log.push_back(Narrow(msg.type) + ":" + (msg.sender != nullptr ? Narrow(msg.sender->GetName()) : "-"));
    CLayoutWindow::Notify(msg);
  }
  // Surface coordinates of a point inside control `name`, `dx` and `dy` in from its
  // top-left corner (or of its centre when they are negative).
  std::pair<int, int> PointIn(const std::wstring& name, int dx = -1, int dy = -1) {
    CControl* control = FindControl(name);
    EXPECT_NE(control, nullptr) << Narrow(name);
    if (control == nullptr) return {-1, -1};
    // GetPos gives the control's rectangle inside the layout, while xdotool clicks and screenshots
    // work in surface pixels, so the frame insets are added at the end.
    const SkinUI::Rect& rect = control->GetPos();
    const SkinUI::Edges insets = pm_.GetFrameInsets();
    // With negative offsets the centre is taken by integer halving: a rectangle from 20 to 100
    // gives 60.
    const int x = dx < 0 ? (rect.left + rect.right) / 2 : rect.left + dx;
    const int y = dy < 0 ? (rect.top + rect.bottom) / 2 : rect.top + dy;
    return {x + insets.left, y + insets.top};
  }

  std::vector<std::string> log;

 private:
  std::wstring file_;
  std::filesystem::path folder_;
};

class LayoutWindowTest : public XvfbTest {
 protected:
  // Creates `window` centred, shows it and waits for its X window.
  void Open(RecordingWindow& window) {
    title_ = UniqueTitle("layout");
    ASSERT_TRUE(window.Create(nullptr, Widen(title_), 0, 0));
    window.CenterWindow();
    window.ShowWindow(true);
    // FindWindow pumps the loop while it looks, because the window only maps once the loop runs;
    // an empty id means it never appeared.
    x_window_ = FindWindow(title_);
    ASSERT_FALSE(x_window_.empty()) << "no window titled " << title_;
  }
  void ClickAt(std::pair<int, int> point) {
    const xvfb::ToolResult clicked = xvfb::ClickInWindow(x_window_, point.first, point.second);
    ASSERT_TRUE(clicked.ok()) << clicked.error;
  }
  // A private skin folder holding kLayout as main.xml.
  void SetUp() override {
    XvfbTest::SetUp();
    // Every test of this fixture opens main.xml from this folder; a test that needs another layout
    // writes its own file next to it.
    platform::testing::WriteFile(skin_.path() / "main.xml", kLayout);
  }

  platform::testing::TempDir skin_;
  std::string title_;
  std::string x_window_;
};

TEST_F(LayoutWindowTest, TheRealWindowShowsTheControlsOfTheLayout) {
  RecordingWindow window(L"main.xml", skin_.path());
  Open(window);
  EXPECT_THAT(window.GetLayoutErrors(), ::testing::IsEmpty());
  // The first frame may still be on its way to the server, so capturing waits until okBtn's own
  // colour shows.
  const xvfb::Screenshot shot = CaptureWhen(x_window_, [&](const xvfb::Screenshot& s) {
    auto [x, y] = window.PointIn(L"okBtn", 2, 2);
    return s.At(x, y) == kOk;
  });
  KeepScreenshot(shot, "layout");
  EXPECT_EQ(shot.width, 320);
  EXPECT_EQ(shot.height, 200);
  struct Probe {
    const wchar_t* control;
    int dx, dy;  // from the control's top-left corner
    std::uint32_t rgb;
  };
  // Each probe is an offset from a control's top-left corner: cancelBtn at (78, 28) checks the far
  // corner of an 80-wide button, and pathEdit at (0, 0) lands on its 1-pixel border while (5, 5)
  // is inside it.
  for (const Probe& probe :
       {Probe{L"titleRow", 1, 1, kTitleBar}, Probe{L"closebtn", 2, 2, kClose}, Probe{L"okBtn", 2, 2, kOk},
        Probe{L"cancelBtn", 78, 28, kCancel}, Probe{L"buttonRow", 2, 2, kPage}, Probe{L"pathEdit", 0, 0, 0x9E9E9E},
        Probe{L"pathEdit", 5, 5, 0xFFFFFF}, Probe{L"root", 2, 195, kPage}}) {
    auto [x, y] = window.PointIn(probe.control, probe.dx, probe.dy);
    EXPECT_EQ(shot.At(x, y), probe.rgb) << Narrow(probe.control) << " at " << x << "," << y;
  }
  // The title's white text is drawn in its label (antialiased: nearly white counts).
  int white = 0;
  auto [left, top] = window.PointIn(L"titleLbl", 0, 0);
  for (int y = top; y < top + 30; ++y) {
    for (int x = left; x < left + 150; ++x) {
      const std::uint32_t rgb = shot.At(x, y);
      white += ((rgb >> 16) & 0xFF) > 0xD0 && ((rgb >> 8) & 0xFF) > 0xD0 && (rgb & 0xFF) > 0xD0 ? 1 : 0;
    }
  }
  EXPECT_GT(white, 40) << "no title text";
}

TEST_F(LayoutWindowTest, AClickOnAButtonRaisesClickFromThatButton) {
  RecordingWindow window(L"main.xml", skin_.path());
  Open(window);
  // The log is cleared for each button so that the wait below finds only that button's own click.
  for (const wchar_t* name : {L"okBtn", L"cancelBtn"}) {
    window.log.clear();
    ClickAt(window.PointIn(name));
    const std::string expected = "click:" + Narrow(name);
    ASSERT_TRUE(PumpUntil([&] {
      return std::find(window.log.begin(), window.log.end(), expected) != window.log.end();
    })) << ::testing::PrintToString(window.log);
  }
  // The pointer rests on the button: it is painted hot.
  ClickAt(window.PointIn(L"okBtn", 70, 5));
  const xvfb::Screenshot shot = CaptureWhen(x_window_, [&](const xvfb::Screenshot& s) {
    auto [x, y] = window.PointIn(L"okBtn", 2, 2);
    return s.At(x, y) == kOkHot;
  });
  auto [x, y] = window.PointIn(L"okBtn", 2, 2);
  EXPECT_EQ(shot.At(x, y), kOkHot) << "the button under the pointer is not painted hot";
  KeepScreenshot(shot, "layout-hot");

  // The default handling of "closebtn" closes the window.
  ClickAt(window.PointIn(L"closebtn"));
  // The click goes through RecordingWindow::Notify into the base handling, which closes the
  // window, so IsWindow turns false.
  EXPECT_TRUE(PumpUntil([&] { return !window.IsWindow(); })) << "closebtn did not close the window";
}

// The caption area starts a window-manager move (gtk_window_begin_move_drag). Xvfb
// runs no window manager, so GDK moves the window itself, the way it does for any
// window manager that cannot.
TEST_F(LayoutWindowTest, DraggingTheCaptionMovesTheWindow) {
  RecordingWindow window(L"main.xml", skin_.path());
  Open(window);
  // Reads X and Y from the --shell output of xdotool; a missing key gives -1, which never equals a
  // real position, so the wait below then fails rather than matching.
  auto position = [&] {
    const std::string shell = xvfb::RunTool({"xdotool", "getwindowgeometry", "--shell", x_window_}).output;
    const auto value = [&](const std::string& key) {
      const std::size_t at = shell.find(key + "=");
      return at == std::string::npos ? -1 : std::atoi(shell.c_str() + at + key.size() + 1);
    };
    return std::pair<int, int>(value("X"), value("Y"));
  };
  const std::pair<int, int> before = position();
  auto [x, y] = window.PointIn(L"titleLbl", 150, 15);
  // Each xdotool command is followed by a 50 ms pump, so GDK handles the press and every motion
  // before the next one is sent.
  const auto step = [&](std::vector<std::string> command) {
    command.insert(command.begin(), "xdotool");
    const xvfb::ToolResult result = xvfb::RunTool(command);
    EXPECT_TRUE(result.ok()) << result.error;
    host_->Pump(50);
  };
  step({"mousemove", "--window", x_window_, std::to_string(x), std::to_string(y)});
  step({"mousedown", "1"});
  // Four moves of (10, -5) add up to the (+40, -20) that the final position is checked against.
  for (int i = 0; i < 4; ++i) step({"mousemove_relative", "--", "10", "-5"});
  step({"mouseup", "1"});
  EXPECT_TRUE(PumpUntil([&] { return position() == std::pair<int, int>(before.first + 40, before.second - 20); }))
      << "from " << before.first << "," << before.second << " to " << position().first << "," << position().second;
  // A press that starts a move inside the caption must not also come out as a click on a control.
  EXPECT_THAT(window.log, ::testing::Not(::testing::Contains(::testing::StartsWith("click:"))));
}

TEST_F(LayoutWindowTest, ChineseTypedThroughTheInputMethodLandsInTheEdit) {
  RecordingWindow window(L"main.xml", skin_.path());
  Open(window);
  ClickAt(window.PointIn(L"pathEdit"));
  // The edit has to hold the focus before typing, or the committed text would land elsewhere.
  ASSERT_TRUE(PumpUntil([&] { return window.FindControl(L"pathEdit")->IsFocused(); }));
  // GTK's own input method composes each character from its code point.
  const xvfb::ToolResult typed =
      xvfb::RunTool({"xdotool", "key", "--delay", "20", "ctrl+shift+u", "5",     "b", "8", "9", "space", "ctrl+shift+u",
                     "8",       "8",   "c",       "5",  "space",        "slash", "o", "p", "t"});
  ASSERT_TRUE(typed.ok()) << typed.error;
  EXPECT_TRUE(PumpUntil([&] { return window.FindControl(L"pathEdit")->GetText() == L"安装/opt"; }))
      << Narrow(window.FindControl(L"pathEdit")->GetText());
  KeepScreenshot(CaptureWhen(x_window_, [](const xvfb::Screenshot&) { return true; }), "layout-edit");
}

TEST_F(LayoutWindowTest, AtScaleTwoTheWindowUsesTheDoubleSizeImages) {
  // The parent run starts this test again in a child at GDK_SCALE=2 and returns here; only the
  // child goes on to the checks below.
  if (RanAtScaleTwoInAChild()) return;
  platform::testing::WriteFile(skin_.path() / "scaled.xml", R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="200,100">
  <HorizontalLayout bkcolor="#FFF4F6FA" inset="10,10,10,10" childpadding="10">
    <Button name="plainBtn" width="40" height="20" normalimage="plain.png"/>
    <Button name="sharpBtn" width="40" height="20" normalimage="sharp.png"/>
  </HorizontalLayout>
</Window>
)");
  // sharp.png has a double-size variant in another colour; plain.png has none.
  const auto write_png = [&](const std::string& name, int width, int height, double r, double g, double b) {
    // Writes a solid PNG of one colour straight into the skin folder, so the test can tell by
    // colour which image file was drawn.
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(image);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(image, (skin_.path() / name).c_str());
    cairo_surface_destroy(image);
  };
  write_png("plain.png", 40, 20, 1, 0, 0);
  write_png("sharp.png", 40, 20, 0, 1, 0);
  // Only sharp.png has an @2x variant, blue at twice the size, so at scale 2 sharpBtn should show
  // blue while plainBtn falls back to red.
  write_png("sharp@2x.png", 80, 40, 0, 0, 1);

  RecordingWindow window(L"scaled.xml", skin_.path());
  Open(window);
  EXPECT_EQ(window.GetSurface()->ScaleFactor(), 2);
  const xvfb::Screenshot shot =
      CaptureWhen(x_window_, [](const xvfb::Screenshot& s) { return s.width == 400 && s.At(4, 4) == kPage; });
  KeepScreenshot(shot, "layout-scaled");
  EXPECT_EQ(shot.height, 200);
  auto [plain_x, plain_y] = window.PointIn(L"plainBtn");
  auto [sharp_x, sharp_y] = window.PointIn(L"sharpBtn");
  // PointIn returns logical pixels, so each coordinate is doubled to reach the same spot in the
  // device-pixel screenshot.
  EXPECT_EQ(shot.At(2 * plain_x, 2 * plain_y), 0xFF0000u);
  EXPECT_EQ(shot.At(2 * sharp_x, 2 * sharp_y), 0x0000FFu) << "the @2x image was not used";
}

}  // namespace
}  // namespace SkinUI::host::testing
