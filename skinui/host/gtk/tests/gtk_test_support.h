// What the GTK host's tests share: one private Xvfb server and the GTK host for the
// whole test program (GTK opens its display once per process), and helpers to wait for
// the loop and to find a window on the server.
//
// The tests run only where Xvfb is installed; without it they skip with a message that
// says so. Anything else that is missing (xdotool, ImageMagick) is a failure.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "skinui/host/gtk/gtk_host.h"
#include "skinui/host/gtk/xvfb/xvfb.h"
#include "skinui/host/host.h"

namespace SkinUI::host::testing {

inline constexpr int kScreenWidth = 1024;
inline constexpr int kScreenHeight = 768;

// The server and the host of this process, started by the first test that asks.
struct Display {
  std::unique_ptr<xvfb::XvfbServer> server;
  std::string skip_reason;  // set when Xvfb is not installed
  std::string error;        // set when the server or GTK failed to start
  Host* host = nullptr;     // installed with host::Install; owned there
};

inline Display& SharedDisplay() {
  static Display display = [] {
    Display made;
    if (!xvfb::ProgramOnPath("Xvfb")) {
      made.skip_reason = "Xvfb is not installed (scripts/setup installs it); the GTK host tests need it";
      return made;
    }
    std::optional<xvfb::XvfbServer> started = xvfb::XvfbServer::Start(kScreenWidth, kScreenHeight, &made.error);
    if (!started) return made;
    made.server = std::make_unique<xvfb::XvfbServer>(std::move(*started));
    made.server->ExportDisplay();
    // GTK's own input method, whatever the machine has installed (IBus, fcitx).
    ::setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    std::unique_ptr<Host> host = CreateGtkHost(&made.error);
    made.host = host.get();
    Install(std::move(host));
    return made;
  }();
  return display;
}

// Screenshots go to SKINUI_SCREENSHOT_DIR when it is set, to be looked at.
inline void KeepScreenshot(const xvfb::Screenshot& shot, const std::string& name) {
  const char* folder = std::getenv("SKINUI_SCREENSHOT_DIR");
  if (folder == nullptr || *folder == '\0') return;
  std::filesystem::create_directories(folder);
  shot.SavePng(std::filesystem::path(folder) / (name + ".png"));
}

// GTK reads GDK_SCALE once, when it opens the display, so a test of scale factor 2
// runs in this test program started again with GDK_SCALE=2 and only that test. In
// that run this returns false and the test goes on; otherwise it runs the child,
// checks that its one test passed and returns true (the caller returns).
inline bool RanAtScaleTwoInAChild() {
  const char* scale = std::getenv("GDK_SCALE");
  if (scale != nullptr && std::string(scale) == "2") return false;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
  ::setenv("GDK_SCALE", "2", 1);
  const xvfb::ToolResult child = xvfb::RunTool({"/proc/self/exe", "--gtest_filter=" + filter});
  ::unsetenv("GDK_SCALE");
  EXPECT_EQ(child.exit_code, 0) << child.output << child.error;
  EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
  return true;
}

// Base fixture: skips without Xvfb, fails when the server or GTK cannot start.
class XvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Display& display = SharedDisplay();
    if (!display.skip_reason.empty()) GTEST_SKIP() << display.skip_reason;
    ASSERT_NE(display.host, nullptr) << display.error;
    host_ = display.host;
  }

  // Runs the loop until `condition` holds; false when it still does not after
  // `limit`. The limit only keeps a broken build from hanging; nothing is timed.
  bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      host_->Pump(10);
    }
    return true;
  }

  // A window title no other test (or other copy of this suite) uses.
  static std::string UniqueTitle(const std::string& name) {
    static int counter = 0;
    return "skinui-gtk-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" + name;
  }

  // The X window id of the mapped window titled `title`, pumping the loop while it
  // is looked for (the window maps only as the loop runs).
  std::string FindWindow(const std::string& title) {
    std::optional<std::string> id;
    PumpUntil([&] {
      id = xvfb::FindWindowByTitle(title, 0);
      return id.has_value();
    });
    return id.value_or(std::string());
  }

  // A screenshot of `window_id` once `ready` accepts it (the first frame may still be
  // on its way to the server); the last one taken when it never does.
  xvfb::Screenshot CaptureWhen(const std::string& window_id,
                               const std::function<bool(const xvfb::Screenshot&)>& ready) {
    xvfb::Screenshot last;
    std::string error;
    PumpUntil([&] {
      std::optional<xvfb::Screenshot> shot = xvfb::CaptureWindow(window_id, &error);
      if (!shot) return false;
      last = std::move(*shot);
      return ready(last);
    });
    EXPECT_GT(last.width, 0) << "no screenshot: " << error;
    return last;
  }

  Host* host_ = nullptr;
};

}  // namespace SkinUI::host::testing
