// The installer's dialogs on the headless host: each layout's buttons and results, the
// caller's texts, Esc, and a dialog whose owner goes away.
#include "src/ui/message_box_wnd.h"

#include <gtest/gtest.h>

#include "src/ui/tests/main_window_support.h"

namespace ui_test {
namespace {

using ui::CMessageBoxWnd;
using ui::ShowMessageBox;

// Each dialog runs on the headless host. SetUp runs the base setup before taking the host pointer
// that steps are queued on.
class Dialogs : public ui::testing::HeadlessSkinTest {
 protected:
  void SetUp() override {
    HeadlessSkinTest::SetUp();
    host_ = &headless();
  }
  // The next dialog takes `step` when its loop is idle.
  void Then(std::function<void(CMessageBoxWnd&)> step) {
    // Steps must be queued before ShowMessageBox is called, because it keeps running until the
    // dialog closes. A failing ASSERT here only leaves the lambda, so the step is skipped rather
    // than the whole test ending.
    host_->QueueStep([step = std::move(step)] {
      CMessageBoxWnd* dialog = CMessageBoxWnd::Active();
      ASSERT_NE(dialog, nullptr);
      step(*dialog);
    });
  }
  static void Press(CMessageBoxWnd& dialog, const wchar_t* name) { ClickControl(dialog, dialog.FindControl(name)); }

  SkinUI::host::HeadlessHost* host_ = nullptr;
};

TEST_F(Dialogs, EachLayoutAnswersWithTheResultOfItsButton) {
  const struct {
    const wchar_t* layout;
    const wchar_t* button;
    std::int32_t result;
  } cases[] = {
      {ui::kMessageBoxWithButton, L"okBtn", 0},        {ui::kMessageBoxWithButton, L"closebtn", 2},
      {ui::kMessageBoxWithoutButtons, L"closebtn", 2}, {ui::kExitTipLayout, L"okBtn", 0},
      {ui::kExitTipLayout, L"cancelBtn", 1},           {ui::kExitTipLayout, L"closebtn", 2},
      {ui::kInstalledPathTipLayout, L"okBtn", 0},      {ui::kInstalledPathTipLayout, L"cancelBtn", 1},
      {ui::kInstalledPathTipLayout, L"closebtn", 2},   {ui::kNetworkTipLayout, L"okBtn", 0},
      {ui::kNetworkTipLayout, L"cancelBtn", 1},        {ui::kNetworkTipLayout, L"closebtn", 2},
  };
  // Each case queues its own click step and then opens a fresh dialog with no owner. In every
  // layout listed, okBtn answers 0, cancelBtn 1 and closebtn 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(U(c.layout) + " " + U(c.button));
    bool closed_by_click = false;
    Then([&](CMessageBoxWnd& dialog) {
      Press(dialog, c.button);
      // Letting pending work run before the IsWindow check shows that the click itself closed the
      // window, not the return from ShowMessageBox.
      host_->RunPending();
      closed_by_click = !dialog.IsWindow();
    });
    EXPECT_EQ(ShowMessageBox(nullptr, ui::DescriptorForLayout(c.layout)), c.result);
    EXPECT_TRUE(closed_by_click);
    EXPECT_EQ(CMessageBoxWnd::Active(), nullptr);
  }
}

TEST_F(Dialogs, TheCallersTextAndCaptionReplaceTheLayoutsAndEscDoesNothing) {
  std::wstring text, caption, title;
  // The first step reads the texts the dialog shows, then sends Esc. The second step runs after
  // that, checks that the window survived and closes it with okBtn, so the call returns 0.
  Then([&](CMessageBoxWnd& dialog) {
    text = dialog.FindControl(L"textLbl")->GetText();
    caption = dialog.FindControl(L"captionLbl")->GetText();
    auto* surface = static_cast<SkinUI::host::HeadlessSurface*>(dialog.GetSurface());
    title = platform::Utf8ToWide(surface->title());
    surface->KeyDown(SkinUI::host::key::kEscape);
  });
  Then([&](CMessageBoxWnd& dialog) {
    ASSERT_TRUE(dialog.IsWindow()) << "Esc closed the dialog";
    Press(dialog, L"okBtn");
  });
  EXPECT_EQ(
      ShowMessageBox(nullptr, ui::DescriptorForLayout(ui::kMessageBoxWithButton), L"第一行\r\n第二行", L"温馨提示"), 0);
  EXPECT_EQ(text, L"第一行\r\n第二行");
  EXPECT_EQ(caption, L"温馨提示");
  // The window title keeps the layout's own text, while the label text and caption take the
  // caller's.
  EXPECT_EQ(title, L"消息框");

  // Without them the layout's own texts stay; a layout without labels ignores them.
  Then([&](CMessageBoxWnd& dialog) {
    caption = dialog.FindControl(L"captionLbl")->GetText();
    Press(dialog, L"closebtn");
  });
  EXPECT_EQ(ShowMessageBox(nullptr, ui::DescriptorForLayout(ui::kMessageBoxWithoutButtons), std::nullopt, std::nullopt),
            2);
  EXPECT_EQ(caption, L"CAPTION");
  Then([&](CMessageBoxWnd& dialog) { Press(dialog, L"cancelBtn"); });
  EXPECT_EQ(ShowMessageBox(nullptr, ui::DescriptorForLayout(ui::kExitTipLayout), L"ignored", L"ignored"), 1);
}

TEST_F(Dialogs, ADialogWhoseOwnerGoesEndsAsIfNothingWasClicked) {
  CMessageBoxWnd owner(ui::DescriptorForLayout(ui::kMessageBoxWithButton));
  ASSERT_TRUE(owner.Create(nullptr, L"owner", SkinUI::host::style::kVisible, 0));
  // The step runs while the owner is disabled. Destroying the owner then ends the dialog with 1,
  // the same result as cancelBtn, and leaves no active dialog.
  Then([&](CMessageBoxWnd&) {
    EXPECT_FALSE(static_cast<SkinUI::host::HeadlessSurface*>(owner.GetSurface())->sensitive())
        << "the owner takes no input while the dialog runs";
    owner.DestroyWindow();
  });
  EXPECT_EQ(ShowMessageBox(&owner, ui::DescriptorForLayout(ui::kInstalledPathTipLayout)), 1);
  EXPECT_EQ(CMessageBoxWnd::Active(), nullptr);
}

}  // namespace
}  // namespace ui_test
