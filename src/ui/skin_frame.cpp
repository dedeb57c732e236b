#include "src/ui/skin_frame.h"

#include "platform/resource.h"

namespace SkinUI {

std::intptr_t CSkinFrame::MessageHandler(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t, bool& handled) {
  if (msg == WM_KEYDOWN && wParam == host::key::kEscape) handled = true;
  return 0;
}

std::unique_ptr<CControl> CSkinFrame::CreateControl(std::wstring_view) { return nullptr; }

void CSkinFrame::InitWindow() {
  SetStyle(GetStyle() & ~(host::style::kCaption | host::style::kMaximizeBox));
}

namespace {
std::optional<Bytes> EmbeddedSkin(int resource_id) {
  auto resource = platform::Resource::Find(ui::kSkinResourceType, resource_id);
  if (!resource || resource->size() == 0) return std::nullopt;
  return Bytes(resource->bytes().begin(), resource->bytes().end());
}
}  // namespace

void UseEmbeddedSkin() { SetResourceProvider(&EmbeddedSkin); }

}  // namespace SkinUI
