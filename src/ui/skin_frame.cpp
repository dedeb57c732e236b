/*
 * Base window of the installer's skinned windows. It answers the toolkit's skin questions from its
 * SkinDescriptor and swallows Escape. During InitWindow it reads the Window element's shadow
 * attributes and applies them to a CWindowShadow it owns. UseEmbeddedSkin registers a provider
 * that copies the skin archive resource's bytes out of the executable.
 */
#include "src/ui/skin_frame.h"

#include <optional>
#include <utility>

#include "platform/resource.h"
#include "skinui/skin/skin_source.h"

namespace SkinUI {
namespace {

Edges ToEdges(const ui::Insets& insets) { return {insets.left, insets.top, insets.right, insets.bottom}; }

// Returns nullopt when the resource id is not found; otherwise the bytes are copied into an owned
// buffer.
std::optional<Bytes> EmbeddedSkin(int resource_id) {
  const std::optional<platform::Resource> resource = platform::Resource::Find(ui::kSkinResourceType, resource_id);
  if (!resource) return std::nullopt;
  return Bytes(resource->bytes().begin(), resource->bytes().end());
}

}  // namespace

CSkinFrame::CSkinFrame(ui::SkinDescriptor descriptor)
    : descriptor_(std::move(descriptor)), shadow_(std::make_unique<CWindowShadow>()) {}

CSkinFrame::~CSkinFrame() {
  // The shadow detaches itself from the paint manager, which must still exist then.
  shadow_.reset();
}

std::wstring CSkinFrame::GetWindowClassName() const { return descriptor_.window_class_name; }
std::wstring CSkinFrame::GetSkinFile() { return descriptor_.skin_file; }
std::wstring CSkinFrame::GetSkinFolder() { return descriptor_.skin_folder; }
int CSkinFrame::GetResourceType() const { return descriptor_.resource_type; }
int CSkinFrame::GetResourceID() const { return descriptor_.resource_id; }

std::intptr_t CSkinFrame::MessageHandler(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam,
                                         bool& handled) {
  // Escape with no overlay is marked handled and returns 0, so CLayoutWindow::MessageHandler never
  // sees it; with an overlay it passes through.
  if (msg == WM_KEYDOWN && wParam == host::key::kEscape && !pm_.GetOverlay()) {
    handled = true;
    return 0;
  }
  return CLayoutWindow::MessageHandler(msg, wParam, lParam, handled);
}

// This level adds no control classes and returns null for every name.
std::unique_ptr<CControl> CSkinFrame::CreateControl(std::wstring_view) { return nullptr; }

void CSkinFrame::InitWindow() {
  SetStyle(GetStyle() & ~(host::style::kCaption | host::style::kMaximizeBox));
  const ui::ShadowSettings settings =
      ui::ReadShadowSettings([this](std::wstring_view name) -> std::optional<std::wstring> {
        const std::string* value = pm_.GetWindowAttribute(Narrow(name));
        if (!value) return std::nullopt;
        return Widen(*value);
      });
  if (settings.enabled) ApplyShadow(settings);
}

void CSkinFrame::ApplyShadow(const ui::ShadowSettings& settings) {
  // The shadow is created and marked shown first; setters then run only for values the layout set,
  // so the rest keep the shadow's own settings.
  shadow_->Create(this);
  shadow_shown_ = true;
  if (settings.image) shadow_->SetImage(*settings.image, ToEdges(settings.corner), ToEdges(settings.hole));
  if (settings.size) shadow_->SetSize(*settings.size);
  if (settings.sharpness) shadow_->SetSharpness(*settings.sharpness);
  if (settings.darkness) shadow_->SetDarkness(*settings.darkness);
  if (settings.position) shadow_->SetPosition(settings.position->x, settings.position->y);
  if (settings.color) shadow_->SetColor(*settings.color);
}

// The provider is a plain function pointer that receives the resource id to load.
void UseEmbeddedSkin() { SetResourceProvider(&EmbeddedSkin); }

}  // namespace SkinUI
