// The GTK host against a real X server (Xvfb): surfaces, painting, input through the
// server (xdotool), the input method, the loops, timers, posted tasks, the clipboard
// and the folder chooser.
#include <cairo.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "skinui/host/gtk/tests/gtk_test_support.h"

namespace SkinUI::host::testing {
namespace {

constexpr std::uint32_t kBackground = 0x2050A0;  // the surface
constexpr std::uint32_t kButton = 0xE0C020;      // a 60x30 block at (40, 50)
constexpr std::uint32_t kRepaint = 0x30C040;     // what a repaint turns the surface into
constexpr Rect kButtonRect{40, 50, 60, 30};

void SetRgb(cairo_t* cr, std::uint32_t rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

// A surface's client that paints a fixed scene and records what arrives.
class RecordingClient : public SurfaceClient {
 public:
  struct Press {
    MouseButton button;
    int x;
    int y;
    int click_count;
  };

  void OnPaint(cairo_t* cr, const Rect& area) override {
    damage.push_back(area);
    SetRgb(cr, background);
    cairo_paint(cr);
    SetRgb(cr, kButton);
    cairo_rectangle(cr, kButtonRect.x, kButtonRect.y, kButtonRect.width, kButtonRect.height);
    cairo_fill(cr);
  }
  void OnMouseMove(int, int, unsigned) override { ++moves; }
  void OnMouseDown(MouseButton button, int x, int y, unsigned, int click_count) override {
    downs.push_back({button, x, y, click_count});
  }
  void OnMouseUp(MouseButton button, int x, int y, unsigned) override { ups.push_back({button, x, y, 1}); }
  void OnMouseLeave() override {}
  void OnScroll(int, int, double, double delta_y) override { scrolls.push_back(delta_y); }
  void OnKeyDown(unsigned virtual_key, unsigned modifiers) override { keys.push_back({virtual_key, modifiers}); }
  void OnKeyUp(unsigned, unsigned) override {}
  void OnTextInput(const std::string& utf8) override { text += utf8; }
  void OnPreedit(const std::string& utf8, int) override { preedits.push_back(utf8); }
  void OnFocusChanged(bool) override {}
  void OnCloseRequest() override { ++close_requests; }
  void OnScaleChanged(int) override {}

  std::uint32_t background = kBackground;
  std::vector<Rect> damage;
  int moves = 0;
  std::vector<Press> downs;
  std::vector<Press> ups;
  std::vector<double> scrolls;
  std::vector<std::pair<unsigned, unsigned>> keys;
  std::string text;
  std::vector<std::string> preedits;
  int close_requests = 0;
};

class GtkHostTest : public XvfbTest {
 protected:
  // A visible 300x200 surface, centred, painted at least once, and its X window.
  void Open(const std::string& name, std::uint32_t ex_style = 0) {
    title_ = UniqueTitle(name);
    SurfaceOptions options;
    options.width = 300;
    options.height = 200;
    options.title = title_;
    options.ex_style = ex_style;
    surface_ = host_->CreateSurface(options, client_);
    surface_->CenterOnScreen();
    surface_->Show(true);
    ASSERT_TRUE(PumpUntil([&] { return !client_.damage.empty(); })) << "never painted";
    window_ = FindWindow(title_);
    ASSERT_FALSE(window_.empty()) << "no window titled " << title_ << " on the server";
  }

  void Click(int x, int y, int button = 1) {
    const xvfb::ToolResult clicked = xvfb::ClickInWindow(window_, x, y, button);
    ASSERT_TRUE(clicked.ok()) << clicked.error;
  }

  std::string Property(const std::string& name) { return xvfb::RunTool({"xprop", "-id", window_, name}).output; }

  RecordingClient client_;
  std::unique_ptr<Surface> surface_;
  std::string title_;
  std::string window_;
};

TEST_F(GtkHostTest, ShowsTheSurfaceCentredWithWhatTheClientPainted) {
  Open("paint");
  const xvfb::Screenshot shot =
      CaptureWhen(window_, [](const xvfb::Screenshot& s) { return s.At(5, 5) == kBackground; });
  KeepScreenshot(shot, "paint");
  EXPECT_EQ(shot.width, 300);
  EXPECT_EQ(shot.height, 200);
  struct Point {
    int x, y;
    std::uint32_t rgb;
  };
  for (const Point& point : {Point{5, 5, kBackground}, Point{299, 199, kBackground}, Point{40, 50, kButton},
                             Point{99, 79, kButton}, Point{100, 80, kBackground}, Point{39, 65, kBackground}}) {
    EXPECT_EQ(shot.At(point.x, point.y), point.rgb) << "at " << point.x << "," << point.y;
  }
  // Without a compositor the surface is opaque and has no alpha to show through.
  EXPECT_FALSE(surface_->IsComposited());
  // Undecorated: Motif hints whose decorations field (the third) is 0.
  EXPECT_THAT(Property("_MOTIF_WM_HINTS"), ::testing::HasSubstr("= 0x2, 0x0, 0x0"));

  const xvfb::ToolResult geometry = xvfb::RunTool({"xdotool", "getwindowgeometry", "--shell", window_});
  ASSERT_TRUE(geometry.ok()) << geometry.error;
  EXPECT_THAT(geometry.output, ::testing::HasSubstr("X=" + std::to_string((kScreenWidth - 300) / 2) + "\n"));
  EXPECT_THAT(geometry.output, ::testing::HasSubstr("Y=" + std::to_string((kScreenHeight - 200) / 2) + "\n"));
}

TEST_F(GtkHostTest, CentringPlacesTheFrameAndLeavesTheShadowBandOutside) {
  Open("insets");
  surface_->SetFrameInsets(10, 20, 30, 40);
  surface_->CenterOnScreen();
  ASSERT_TRUE(PumpUntil([&] {
    const std::string shell = xvfb::RunTool({"xdotool", "getwindowgeometry", "--shell", window_}).output;
    // Frame 260x140 centred: its corner at (382, 314), the surface 10 and 20 further out.
    return shell.find("X=372\n") != std::string::npos && shell.find("Y=294\n") != std::string::npos;
  })) << xvfb::RunTool({"xdotool", "getwindowgeometry", "--shell", window_}).output;
  EXPECT_THAT(Property("_GTK_FRAME_EXTENTS"), ::testing::HasSubstr("10, 30, 20, 40"));

  // A click on the shadow band goes through; one inside the frame arrives.
  Click(5, 100);
  Click(15, 100);
  ASSERT_TRUE(PumpUntil([&] { return !client_.downs.empty(); }));
  host_->Pump(50);
  ASSERT_EQ(client_.downs.size(), 1u);
  EXPECT_EQ(client_.downs[0].x, 15);
}

TEST_F(GtkHostTest, ClicksArriveWhereTheyWereMadeAsPairedPressAndRelease) {
  Open("click");
  Click(70, 65);
  ASSERT_TRUE(PumpUntil([&] { return client_.ups.size() == 1; }));
  ASSERT_EQ(client_.downs.size(), 1u);
  EXPECT_EQ(client_.downs[0].button, MouseButton::kLeft);
  EXPECT_EQ(client_.downs[0].x, 70);
  EXPECT_EQ(client_.downs[0].y, 65);
  EXPECT_EQ(client_.downs[0].click_count, 1);
  EXPECT_EQ(client_.ups[0].x, 70);

  // A second click on the spot within the double-click time is a double click; a
  // third press starts counting anew. xdotool's repeat delay is far inside GTK's
  // 400 ms double-click time.
  // They are made elsewhere, so they cannot pair with the first click.
  const xvfb::ToolResult clicked = xvfb::RunTool(
      {"xdotool", "mousemove", "--window", window_, "150", "100", "click", "--repeat", "3", "--delay", "20", "1"});
  ASSERT_TRUE(clicked.ok()) << clicked.error;
  ASSERT_TRUE(PumpUntil([&] { return client_.ups.size() == 4; }));
  ASSERT_EQ(client_.downs.size(), 4u);
  EXPECT_EQ(client_.downs[1].click_count, 1);
  EXPECT_EQ(client_.downs[2].click_count, 2);
  EXPECT_EQ(client_.downs[3].click_count, 1);

  Click(10, 10, 3);
  ASSERT_TRUE(PumpUntil([&] { return client_.ups.size() == 5; }));
  EXPECT_EQ(client_.downs[4].button, MouseButton::kRight);
}

TEST_F(GtkHostTest, AnInsensitiveSurfaceIgnoresInputUntilEnabledAgain) {
  Open("sensitive");
  surface_->SetSensitive(false);
  host_->Pump(20);
  Click(70, 65);
  const xvfb::ToolResult typed = xvfb::RunTool({"xdotool", "key", "Return"});
  ASSERT_TRUE(typed.ok()) << typed.error;
  // Give the server's events every chance to arrive before looking.
  host_->Pump(200);
  EXPECT_TRUE(client_.downs.empty());
  EXPECT_TRUE(client_.ups.empty());
  EXPECT_TRUE(client_.keys.empty());

  surface_->SetSensitive(true);
  host_->Pump(20);
  Click(70, 65);
  ASSERT_TRUE(PumpUntil([&] { return client_.ups.size() == 1; }));
  EXPECT_EQ(client_.downs.size(), 1u);
}

// Input already queued for a surface must not reach its client once the surface is
// gone (the core destroys the client right after; the sanitizer build sees any call).
TEST_F(GtkHostTest, NothingReachesTheClientAfterTheSurfaceIsDestroyed) {
  Open("destroyed");
  Click(70, 65);
  ASSERT_TRUE(xvfb::RunTool({"xdotool", "type", "abc"}).ok());
  surface_->Invalidate(Rect{0, 0, 300, 200});
  const std::size_t paints = client_.damage.size();
  surface_.reset();
  host_->Pump(300);
  EXPECT_TRUE(client_.downs.empty());
  EXPECT_TRUE(client_.text.empty());
  EXPECT_EQ(client_.damage.size(), paints);
  EXPECT_FALSE(xvfb::FindWindowByTitle(title_, 0).has_value()) << "the window is still mapped";
}

TEST_F(GtkHostTest, KeysAndTypedTextArriveApartAndTheInputMethodCommitsChinese) {
  Open("keys");
  // Without a window manager the keyboard follows the pointer.
  Click(150, 100);
  ASSERT_TRUE(xvfb::RunTool({"xdotool", "type", "--delay", "20", "ab1"}).ok());
  ASSERT_TRUE(xvfb::RunTool({"xdotool", "key", "Return", "ctrl+c", "alt+F4", "BackSpace", "Left"}).ok());
  ASSERT_TRUE(PumpUntil([&] { return client_.keys.size() == 4; })) << client_.keys.size();
  // No window manager took Alt+F4, so the host makes it the close request.
  EXPECT_EQ(client_.close_requests, 1);
  EXPECT_EQ(client_.text, "ab1");
  using Key = std::pair<unsigned, unsigned>;
  EXPECT_THAT(client_.keys, ::testing::ElementsAre(Key{key::kReturn, 0}, Key{'C', modifier::kControl},
                                                   Key{key::kBack, 0}, Key{key::kLeft, 0}));

  // With text input active, keys go through the GtkIMContext first. GTK's own input
  // method composes a character from its code (Ctrl+Shift+U, hex digits, space),
  // showing the composition as preedit until it commits the Chinese text.
  client_.text.clear();
  client_.keys.clear();
  surface_->SetTextInputActive(true);
  surface_->SetImeCursorRect(Rect{20, 20, 1, 16});
  ASSERT_TRUE(xvfb::RunTool({"xdotool", "key", "--delay", "20", "ctrl+shift+u", "5", "b", "8", "9", "space",
                             "ctrl+shift+u", "8", "8", "c", "5", "space", "x", "Return"})
                  .ok());
  ASSERT_TRUE(PumpUntil([&] { return client_.keys.size() == 1; }));
  EXPECT_EQ(client_.text, "安装x");
  EXPECT_THAT(client_.preedits, ::testing::Contains("u5b89"));
  ASSERT_FALSE(client_.preedits.empty());
  EXPECT_EQ(client_.preedits.back(), "") << "the composition did not end";
  EXPECT_THAT(client_.keys, ::testing::ElementsAre(Key{key::kReturn, 0}));
}

TEST_F(GtkHostTest, InvalidatingAnAreaRepaintsOnlyThatArea) {
  Open("damage");
  ASSERT_TRUE(PumpUntil([&] { return xvfb::CaptureWindow(window_)->At(5, 5) == kBackground; }));
  client_.damage.clear();
  client_.background = kRepaint;
  surface_->Invalidate(Rect{200, 120, 50, 40});
  surface_->Invalidate(Rect{280, 180, 100, 100});  // runs off the surface: clipped
  ASSERT_TRUE(PumpUntil([&] { return !client_.damage.empty(); }));
  for (const Rect& area : client_.damage) {
    EXPECT_GE(area.x, 200);
    EXPECT_GE(area.y, 120);
    EXPECT_LE(area.x + area.width, 300);
    EXPECT_LE(area.y + area.height, 200);
  }
  const xvfb::Screenshot shot =
      CaptureWhen(window_, [](const xvfb::Screenshot& s) { return s.At(220, 140) == kRepaint; });
  KeepScreenshot(shot, "damage");
  EXPECT_EQ(shot.At(220, 140), kRepaint);
  EXPECT_EQ(shot.At(290, 190), kRepaint);
  EXPECT_EQ(shot.At(5, 5), kBackground) << "painted outside the invalidated area";
  EXPECT_EQ(shot.At(199, 140), kBackground);
}

std::vector<std::uint8_t> SquarePng(int size) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  std::vector<std::uint8_t> png;
  cairo_surface_write_to_png_stream(
      image,
      [](void* closure, const unsigned char* data, unsigned int length) {
        auto& bytes = *static_cast<std::vector<std::uint8_t>*>(closure);
        bytes.insert(bytes.end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(image);
  return png;
}

TEST_F(GtkHostTest, TheIconComesFromPngBytesAndBadBytesRemoveIt) {
  Open("icon");
  surface_->SetIcon(SquarePng(24));
  ASSERT_TRUE(PumpUntil([&] { return Property("_NET_WM_ICON").find("Icon (24 x 24)") != std::string::npos; }))
      << Property("_NET_WM_ICON");
  surface_->SetIcon({0x89, 'P', 'N', 'G', 1, 2, 3});
  ASSERT_TRUE(PumpUntil([&] { return Property("_NET_WM_ICON").find("Icon (") == std::string::npos; }))
      << Property("_NET_WM_ICON");
}

TEST_F(GtkHostTest, TimersTickUntilStoppedAndMayStopThemselves) {
  int ticks = 0;
  TimerId timer = 0;
  timer = host_->StartTimer(5, [&] {
    if (++ticks == 3) {
      host_->StopTimer(timer);
      host_->QuitLoop(ticks);
    }
  });
  int other_ticks = 0;
  const TimerId other = host_->StartTimer(host_->MaxTimerPeriodMs(), [&] { ++other_ticks; });
  EXPECT_EQ(host_->RunLoop(), 3);
  host_->Pump(40);
  EXPECT_EQ(ticks, 3) << "ticked after stopping itself";
  EXPECT_EQ(other_ticks, 0);
  host_->StopTimer(other);
  host_->StopTimer(other);  // a second stop does nothing
  host_->StopTimer(0);
}

TEST_F(GtkHostTest, TasksPostedFromManyThreadsRunOnTheUiThreadInOrder) {
  constexpr std::size_t kThreads = 4;
  constexpr int kTasks = 500;
  const std::thread::id ui_thread = std::this_thread::get_id();
  std::vector<std::vector<int>> seen(kThreads);
  int total = 0;
  bool off_thread = false;
  std::vector<std::thread> posters;
  for (std::size_t t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kTasks; ++i) {
        host_->PostTask([&, t, i] {
          off_thread |= std::this_thread::get_id() != ui_thread;
          seen[t].push_back(i);
          if (++total == static_cast<int>(kThreads) * kTasks) host_->QuitLoop(1);
        });
      }
    });
  }
  EXPECT_EQ(host_->RunLoop(), 1);
  for (std::thread& poster : posters) poster.join();
  EXPECT_FALSE(off_thread);
  for (std::size_t t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kTasks));
    for (std::size_t i = 0; i < seen[t].size(); ++i) ASSERT_EQ(seen[t][i], static_cast<int>(i)) << "thread " << t;
  }
}

// A task that runs a modal loop must not hold back the tasks posted while that loop
// runs: they are what ends it.
TEST_F(GtkHostTest, TasksRunInsideANestedLoopStartedByATask) {
  std::vector<std::string> order;
  host_->PostTask([&] {
    order.push_back("outer task");
    host_->PostTask([&] {
      order.push_back("inner task");
      host_->QuitLoop(7);
    });
    const int inner = host_->RunLoop();
    order.push_back("inner loop ended with " + std::to_string(inner));
    host_->QuitLoop(inner + 1);
  });
  host_->PostTask([&] { order.push_back("second outer task"); });
  const TimerId watchdog = host_->StartTimer(10000, [&] { host_->QuitLoop(-1); });
  const int outer = host_->RunLoop();
  host_->StopTimer(watchdog);
  host_->Pump(20);
  EXPECT_EQ(outer, 8);
  EXPECT_THAT(order,
              ::testing::ElementsAre("outer task", "second outer task", "inner task", "inner loop ended with 7"));
}

TEST_F(GtkHostTest, PumpStopsEarlyWhenItsEnclosingLoopIsAskedToEnd) {
  bool pump_result = true;
  host_->PostTask([&] {
    host_->PostTask([&] { host_->QuitLoop(5); });
    pump_result = host_->Pump(60000);
  });
  EXPECT_EQ(host_->RunLoop(), 5);
  EXPECT_FALSE(pump_result);
  // With no loop asked to end, a pump lasts its time and says so.
  EXPECT_TRUE(host_->Pump(1));
}

TEST_F(GtkHostTest, ClipboardTextGoesThroughTheServer) {
  Open("clipboard");
  host_->SetClipboardText("D:/游戏/Quillmark");
  EXPECT_EQ(host_->GetClipboardText(), "D:/游戏/Quillmark");
}

// Outside a sandbox GtkFileChooserNative shows GTK's own chooser dialog. The test
// sees it appear with the title asked for and cancels it with Escape; choosing a folder
// through it is left to people (the dialog is laid out for a desktop, with its buttons
// off a small virtual screen).
TEST_F(GtkHostTest, TheFolderChooserShowsWithItsTitleAndCancellingGivesNothing) {
  Open("chooser-owner");
  const std::string chooser_title = UniqueTitle("选择安装目录");
  bool seen = false;
  host_->PostTask([&] {
    // Runs inside the chooser's own loop.
    const std::string chooser = FindWindow(chooser_title);
    seen = !chooser.empty();
    if (!seen) return;  // the watchdog below ends the chooser
    // No window manager gives it the focus; the keys go where the focus is.
    EXPECT_TRUE(xvfb::RunTool({"xdotool", "windowfocus", chooser}).ok());
    host_->Pump(100);
    EXPECT_TRUE(xvfb::RunTool({"xdotool", "key", "Escape"}).ok());
  });
  // Should the dialog not react, a second Escape comes later, so that the test fails
  // rather than hangs.
  const TimerId watchdog = host_->StartTimer(15000, [] { xvfb::RunTool({"xdotool", "key", "Escape"}); });
  EXPECT_EQ(host_->ChooseFolder(chooser_title, surface_.get()), std::nullopt);
  host_->StopTimer(watchdog);
  EXPECT_TRUE(seen) << "no chooser window titled " << chooser_title;
}

TEST_F(GtkHostTest, AtScaleTwoTheClientPaintsLogicalPixelsAndInputArrivesInThem) {
  if (RanAtScaleTwoInAChild()) return;
  Open("scaled");
  EXPECT_EQ(surface_->ScaleFactor(), 2);
  const xvfb::Screenshot shot =
      CaptureWhen(window_, [](const xvfb::Screenshot& s) { return s.At(5, 5) == kBackground; });
  KeepScreenshot(shot, "scaled");
  EXPECT_EQ(shot.width, 600);
  EXPECT_EQ(shot.height, 400);
  EXPECT_EQ(shot.At(80, 100), kButton);
  EXPECT_EQ(shot.At(199, 159), kButton);
  EXPECT_EQ(shot.At(200, 160), kBackground);
  EXPECT_EQ(shot.At(79, 130), kBackground);
  Click(141, 131);
  ASSERT_TRUE(PumpUntil([&] { return client_.ups.size() == 1; }));
  EXPECT_EQ(client_.downs[0].x, 70);
  EXPECT_EQ(client_.downs[0].y, 65);
}

}  // namespace
}  // namespace SkinUI::host::testing
