// Shared pieces of the toolkit's tests: a headless host per test, skins written into
// private temporary folders, and a layout window that records its notifications.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "skinui/controls/containers.h"
#include "skinui/controls/controls.h"
#include "skinui/controls/edit.h"
#include "skinui/host/headless/headless_host.h"
#include "skinui/window/layout_window.h"
#include "testing/temp_dir.h"

namespace SkinUI::testing {

inline std::filesystem::path SampleSkin() { return SKINUI_TEST_SKIN_DIR; }

// A private folder removed at the end of the test.
class TempDir : public tarvex_test::TempDir {
 public:
  TempDir() : tarvex_test::TempDir("skinui-test") {}
  void Write(const std::string& name, const std::string& content) const {
    std::filesystem::path file = path() / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }
  // Copies the sample skin's images in, so layouts written here can use them.
  void CopySampleImages() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(SampleSkin())) {
      if (entry.path().extension() != ".png") continue;
      std::filesystem::path target = path() / std::filesystem::relative(entry.path(), SampleSkin());
      std::filesystem::create_directories(target.parent_path());
      std::filesystem::copy_file(entry.path(), target, std::filesystem::copy_options::overwrite_existing);
    }
  }
};

// A layout window that reads `layout` from a skin folder and writes every
// notification it receives as "type:sender".
class RecordingWindow : public CLayoutWindow {
 public:
  explicit RecordingWindow(std::wstring layout, std::filesystem::path folder = SampleSkin())
      : layout_(std::move(layout)), folder_(std::move(folder)) {}
  std::wstring GetWindowClassName() const override { return L"RecordingWindow"; }
  std::wstring GetSkinFile() override { return layout_; }
  // An absolute folder replaces the resource path.
  std::wstring GetSkinFolder() override { return Widen(folder_.string()); }
  int GetResourceType() const override { return resource_type_; }
  int GetResourceID() const override { return resource_id_; }
  void Notify(TNotify& msg) override {
    log.push_back(Narrow(msg.type) + ":" + (msg.sender ? Narrow(msg.sender->GetName()) : std::string("-")));
    CLayoutWindow::Notify(msg);
  }
  bool Open(CNativeWindow* owner = nullptr) { return Create(owner, L"test", host::style::kVisible, 0); }
  host::HeadlessSurface& surface() { return *static_cast<host::HeadlessSurface*>(GetSurface()); }
  // Window coordinates of a control's centre, as surface coordinates.
  std::pair<int, int> CentreOf(const std::wstring& name) {
    CControl* control = FindControl(name);
    EXPECT_NE(control, nullptr) << Narrow(name);
    if (!control) return {-1, -1};
    const Rect& rect = control->GetPos();
    Edges insets = pm_.GetFrameInsets();
    return {(rect.left + rect.right) / 2 + insets.left, (rect.top + rect.bottom) / 2 + insets.top};
  }
  void ClickOn(const std::wstring& name) {
    auto [x, y] = CentreOf(name);
    surface().Click(x, y);
  }

  std::vector<std::string> log;
  int resource_type_ = 1;
  int resource_id_ = 0;

 private:
  std::wstring layout_;
  std::filesystem::path folder_;
};

// Installs a headless host for the test and removes it afterwards.
class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto headless = std::make_unique<host::HeadlessHost>();
    host_ = headless.get();
    host::Install(std::move(headless));
  }
  void TearDown() override {
    // A loop that only ended because it had nothing left to do would hang on a real
    // window system.
    EXPECT_EQ(host_->stuck_count(), 0);
    host::Install(nullptr);
    CPaintManager::SetResourcePath({});
  }
  host::HeadlessHost& host() { return *host_; }

 private:
  host::HeadlessHost* host_ = nullptr;
};

}  // namespace SkinUI::testing
