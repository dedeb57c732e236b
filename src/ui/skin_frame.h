// CSkinFrame (interim): the window base of every installer window, bound to one layout
// of the skin through a skin descriptor. This stand-in gives the windows the descriptor
// answers and the Esc filter until the full frame (drop shadow included) lands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "skinui/window/layout_window.h"
#include "src/ui/skin_descriptor.h"

namespace SkinUI {

class CSkinFrame : public CLayoutWindow {
 public:
  explicit CSkinFrame(ui::SkinDescriptor descriptor) : descriptor_(std::move(descriptor)) {}

  std::wstring GetWindowClassName() const override { return descriptor_.window_class_name; }
  std::wstring GetSkinFile() override { return descriptor_.skin_file; }
  std::wstring GetSkinFolder() override { return descriptor_.skin_folder; }
  int GetResourceType() const override { return descriptor_.resource_type; }
  int GetResourceID() const override { return descriptor_.resource_id; }
  const ui::SkinDescriptor& GetDescriptor() const { return descriptor_; }

  std::intptr_t MessageHandler(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam,
                               bool& handled) override;
  std::unique_ptr<CControl> CreateControl(std::wstring_view class_name) override;

 protected:
  void InitWindow() override;

 private:
  ui::SkinDescriptor descriptor_;
};

void UseEmbeddedSkin();

}  // namespace SkinUI
