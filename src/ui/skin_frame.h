// CSkinFrame: the window base of every installer window (the main window and each
// dialog). It binds a window to one layout of the skin through a skin descriptor and
// gives the window the drop shadow its layout asks for.
//
// Contract for subclasses:
// - Construct with the descriptor of the layout (ui::DescriptorForLayout("MainWnd.xml")).
//   The five toolkit questions (window class name, skin file, skin folder, resource type,
//   resource id) are answered from it and are not meant to be overridden.
// - InitWindow: a subclass that overrides it calls CSkinFrame::InitWindow() first. It
//   removes WS_CAPTION and WS_MAXIMIZEBOX from the style and, when the layout's Window
//   element has "showshadow" equal to "true" in any letter case, attaches the shadow and
//   applies the layout's shadow attributes (see src/ui/shadow_settings.h for how each is
//   read; a value that does not parse keeps the shadow's default).
// - MessageHandler: swallows the Esc key (WM_KEYDOWN with VK_ESCAPE), so Esc never closes
//   an installer window; while a drop-down list is open, Esc reaches it and closes only
//   the list. A subclass that overrides MessageHandler passes what it does not handle on
//   to CSkinFrame::MessageHandler.
// - CreateControl: creates nothing (returns null). A window whose layout uses the
//   installer's own classes (CMainWnd: SequenceButton) overrides it.
// - The shadow is destroyed in ~CSkinFrame, before the window's toolkit state (the paint
//   manager and surface of CNativeWindow) goes.
//
// The shadow shows where the host composites the window (the headless host by default,
// GTK under a compositing window manager): the window's surface grows by the shadow band
// and the content moves inside it. Without a compositor the window has no band.
//
// Where the embedded skin comes from: UseEmbeddedSkin() makes resource type 4 find the
// archive embedded as "SKINRES" with the window's resource id. The application calls it
// once before creating windows; without it windows of resource type 4 have no controls.
//
// Threads: UI thread only, like every toolkit window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "skinui/core/window_shadow.h"
#include "skinui/window/layout_window.h"
#include "src/ui/shadow_settings.h"
#include "src/ui/skin_descriptor.h"

namespace SkinUI {

class CSkinFrame : public CLayoutWindow {
 public:
  explicit CSkinFrame(ui::SkinDescriptor descriptor);
  ~CSkinFrame() override;

  // The five descriptor answers, in the toolkit's slot order.
  std::wstring GetWindowClassName() const override;
  std::wstring GetSkinFile() override;
  std::wstring GetSkinFolder() override;
  int GetResourceType() const override;
  int GetResourceID() const override;

  const ui::SkinDescriptor& GetDescriptor() const { return descriptor_; }

  // The window's drop shadow; attached to the window only when the layout turned it on
  // (IsShadowShown). Never null while the frame exists.
  const CWindowShadow& GetShadow() const { return *shadow_; }
  bool IsShadowShown() const { return shadow_shown_; }

  // IMessageFilter: the Esc filter.
  std::intptr_t MessageHandler(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled) override;
  // IControlFactory: creates nothing.
  std::unique_ptr<CControl> CreateControl(std::wstring_view class_name) override;

 protected:
  // The frame's window initialisation; subclasses call it first.
  void InitWindow() override;

 private:
  void ApplyShadow(const ui::ShadowSettings& settings);

  ui::SkinDescriptor descriptor_;
  std::unique_ptr<CWindowShadow> shadow_;
  bool shadow_shown_ = false;
};

// Makes the toolkit find the skin archive of resource type 4 windows as the executable's
// embedded resource "SKINRES" of the window's resource id (147 for every installer
// window). A missing or empty resource leaves such windows without controls. UI thread.
void UseEmbeddedSkin();

}  // namespace SkinUI
