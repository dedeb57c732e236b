/*
 * Runs the installer's skinned dialogs modally. ShowMessageBox builds a CMessageBoxWnd from a
 * descriptor, creates it, fills its labels and centres it. It then blocks in ShowModal while an
 * ActiveDialog guard publishes the dialog through Active(). InitWindow runs during creation: it
 * adjusts the window style and caches the four named controls. OnClick turns clicks on those
 * controls into the result that ShowMessageBox returns after the modal loop ends.
 */
#include "src/ui/message_box_wnd.h"

#include <utility>

namespace ui {
namespace {

// The innermost running dialog. Nested ShowMessageBox calls stack through each guard's saved
// previous_ pointer.
CMessageBoxWnd* g_active_dialog = nullptr;

// Makes a dialog the active one while it runs, and the one it interrupted active again
// afterwards.
class ActiveDialog {
 public:
  // std::exchange installs this dialog and keeps the old one in a single step, so the destructor
  // restores the outer dialog (or null) when dialogs nest.
  explicit ActiveDialog(CMessageBoxWnd& dialog) : previous_(std::exchange(g_active_dialog, &dialog)) {}
  ~ActiveDialog() { g_active_dialog = previous_; }
  ActiveDialog(const ActiveDialog&) = delete;
  ActiveDialog& operator=(const ActiveDialog&) = delete;

 private:
  CMessageBoxWnd* previous_;
};

}  // namespace

CMessageBoxWnd* CMessageBoxWnd::Active() { return g_active_dialog; }

using SkinUI::host::ex_style::kTopmost;
namespace style = SkinUI::host::style;

CMessageBoxWnd::CMessageBoxWnd(SkinDescriptor descriptor) : CSkinFrame(std::move(descriptor)) {}

void CMessageBoxWnd::InitWindow() {
  CSkinFrame::InitWindow();
  // Runs after the base InitWindow, so its shadow setup is done; the clip flags are added here on
  // top of the stripped caption and maximize box.
  SetStyle((GetStyle() & ~(style::kCaption | style::kMaximizeBox)) | style::kClipSiblings | style::kClipChildren);
  SetExStyle(GetExStyle() & ~kTopmost);
  // A layout without one of these names leaves its pointer null; SetTexts and OnClick both check
  // for that.
  ok_button_ = FindControl(L"okBtn");
  cancel_button_ = FindControl(L"cancelBtn");
  text_label_ = FindControl(L"textLbl");
  caption_label_ = FindControl(L"captionLbl");
}

void CMessageBoxWnd::SetTexts(const std::optional<std::wstring>& text, const std::optional<std::wstring>& caption) {
  if (text && text_label_) text_label_->SetText(*text);
  if (caption && caption_label_) caption_label_->SetText(*caption);
}

void CMessageBoxWnd::OnClick(SkinUI::TNotify& msg) {
  // The non-null sender test matters because a missing okBtn is null, and a null sender would
  // otherwise match it.
  if (msg.sender && msg.sender == ok_button_) {
    result_ = kDialogOk;
    Close(kDialogOk);
  } else if (msg.sender && msg.sender == cancel_button_) {
    result_ = kDialogCancel;
    Close(kDialogCancel);
  } else {
    CSkinFrame::OnClick(msg);
    result_ = kDialogOther;
  }
}

std::int32_t ShowMessageBox(SkinUI::CNativeWindow* parent, const SkinDescriptor& descriptor,
                            const std::optional<std::wstring>& text, const std::optional<std::wstring>& caption) {
  CMessageBoxWnd dialog(descriptor);
  // On failure no texts are set and the dialog's default result, kDialogCancel, is returned
  // directly.
  if (!dialog.Create(parent, L"消息框", style::kVisible | style::kOverlappedWindow, 0)) return kDialogCancel;
  dialog.SetTexts(text, caption);
  dialog.CenterWindow();
  // The guard lives until return, so Active() points at this dialog only while ShowModal runs.
  ActiveDialog active(dialog);
  dialog.ShowModal();
  return dialog.result();
}

}  // namespace ui
