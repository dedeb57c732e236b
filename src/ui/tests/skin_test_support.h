// Shared pieces of the installer window's toolkit tests: skins written into private
// temporary folders, and a headless host per test with the embedded skin installed as
// the source of resource type 4 windows.
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "skinui/host/headless/headless_host.h"
#include "src/ui/skin_frame.h"

namespace ui::testing {

// A private skin folder, removed at the end of the test.
class TempSkin {
 public:
  TempSkin() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ui-skin-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempSkin() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  TempSkin(const TempSkin&) = delete;
  TempSkin& operator=(const TempSkin&) = delete;
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
  }
  // A 20 by 20 image of one opaque colour (0xRRGGBB).
  void WriteSolidPng(const std::string& name, std::uint32_t rgb) const {
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 20);
    cairo_t* cr = cairo_create(image);
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    EXPECT_EQ(cairo_surface_write_to_png(image, (path_ / name).c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(image);
  }
  // The descriptor of a layout of this folder (resource type 1).
  SkinDescriptor Descriptor(const std::wstring& layout) const {
    SkinDescriptor descriptor = DescriptorForLayout(layout);
    descriptor.resource_type = 1;
    descriptor.skin_folder = path_.wstring();
    return descriptor;
  }

 private:
  std::filesystem::path path_;
};

// Installs a headless host and the embedded skin for the test, and removes both after.
class HeadlessSkinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto headless = std::make_unique<SkinUI::host::HeadlessHost>();
    host_ = headless.get();
    SkinUI::host::Install(std::move(headless));
    SkinUI::UseEmbeddedSkin();
    SkinUI::CPaintManager::SetResourcePath("/");
  }
  void TearDown() override {
    // A loop that only ended because nothing was left to do would hang on a real display.
    EXPECT_EQ(host_->stuck_count(), 0);
    SkinUI::host::Install(nullptr);
    SkinUI::SetResourceProvider(nullptr);
    SkinUI::CPaintManager::SetResourcePath({});
  }
  SkinUI::host::HeadlessHost& headless() { return *host_; }

 private:
  SkinUI::host::HeadlessHost* host_ = nullptr;
};

}  // namespace ui::testing
