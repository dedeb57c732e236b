// CMessageBoxWnd: every dialog of the installer. One class, loaded from a different
// layout of the skin, run modally over the main window; ShowMessageBox shows one and
// says how it was left.
//
// The layouts in use: "MessageBox1Wnd.xml" (caller's caption and text, button "知道了"),
// "MessageBox2Wnd.xml" (caller's caption and text, only the close button),
// "ExitTipWnd.xml", "InstalledPathTipWnd.xml" and "NetworkTipWnd.xml" (their texts come
// from the layouts).
//
// Threads: UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/ui/skin_descriptor.h"
#include "src/ui/skin_frame.h"

namespace ui {

inline constexpr wchar_t kMessageBoxWithButton[] = L"MessageBox1Wnd.xml";
inline constexpr wchar_t kMessageBoxWithoutButtons[] = L"MessageBox2Wnd.xml";
inline constexpr wchar_t kExitTipLayout[] = L"ExitTipWnd.xml";
inline constexpr wchar_t kInstalledPathTipLayout[] = L"InstalledPathTipWnd.xml";
inline constexpr wchar_t kNetworkTipLayout[] = L"NetworkTipWnd.xml";

// How a dialog was left.
inline constexpr std::int32_t kDialogOk = 0;      // okBtn
inline constexpr std::int32_t kDialogCancel = 1;  // cancelBtn, or ended without a click
inline constexpr std::int32_t kDialogOther = 2;   // any other clickable control (closebtn)

class CMessageBoxWnd : public SkinUI::CSkinFrame {
 public:
  explicit CMessageBoxWnd(SkinDescriptor descriptor);

  // The result so far: kDialogCancel until a click decides otherwise.
  std::int32_t result() const { return result_; }

  // Sets the message and caption labels when the layout has them; nullopt keeps the
  // layout's own text.
  void SetTexts(const std::optional<std::wstring>& text, const std::optional<std::wstring>& caption);

  // The innermost dialog that ShowMessageBox is running now, or null: for diagnostics
  // and for driving the dialogs in tests. UI thread.
  static CMessageBoxWnd* Active();

 protected:
  void InitWindow() override;
  void OnClick(SkinUI::TNotify& msg) override;

 private:
  std::int32_t result_ = kDialogCancel;
  SkinUI::CControl* ok_button_ = nullptr;
  SkinUI::CControl* cancel_button_ = nullptr;
  SkinUI::CControl* text_label_ = nullptr;
  SkinUI::CControl* caption_label_ = nullptr;
};

// Shows the dialog of `descriptor` modally over `parent` (may be null; disabled
// meanwhile) with the window title "消息框", sets `text` and `caption` when given,
// centres it, waits until it closes and returns its result. A dialog that cannot be
// created (no host) returns kDialogCancel, as one ended without a click.
std::int32_t ShowMessageBox(SkinUI::CNativeWindow* parent, const SkinDescriptor& descriptor,
                            const std::optional<std::wstring>& text = std::nullopt,
                            const std::optional<std::wstring>& caption = std::nullopt);

}  // namespace ui
