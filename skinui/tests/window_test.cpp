// Windows and their protocol on the headless host: notifications, default clicks,
// close requests, key filters, timers on the virtual clock, modal loops, messages
// posted from other threads, the folder chooser and the drop shadow.
#include <gtest/gtest.h>

#include <thread>

#include "skinui/core/window_shadow.h"
#include "skinui/tests/test_support.h"
#include "src/core/utils.h"

namespace SkinUI::testing {
namespace {

using Log = std::vector<std::string>;

// Drives windows through the headless host, built from the sample skin or from small layouts
// written into temporary folders, and checks what each protocol leaves behind. That includes
// notification sequences logged by RecordingWindow, surface state such as minimising and text
// input, timers fired by advancing the host's virtual clock, nested modal loops fed by queued
// steps, and messages posted from worker threads and drained by RunPending. Every fixture derives
// from HeadlessTest, so each test gets a fresh host and ends by checking that no loop was stuck.
// Some effects, such as a close from a button, are queued and only happen once pending work runs,
// so tests call RunPending before checking them.
class Notifications : public HeadlessTest {};

TEST_F(Notifications, ACheckBoxClickFocusesClicksThenChangesSelection) {
  RecordingWindow window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  auto* box = static_cast<CCheckBox*>(window.FindControl(L"agreeCb"));
  ASSERT_TRUE(box->IsSelected());
  window.ClickOn(L"agreeCb");
  // Focus is taken before the click is reported, and the selection change comes last; the sample
  // skin starts with the box selected, so one click clears it.
  EXPECT_EQ(window.log, (Log{"setfocus:agreeCb", "click:agreeCb", "selectchanged:agreeCb"}));
  EXPECT_FALSE(box->IsSelected());
  window.log.clear();
  window.ClickOn(L"okBtn");
  // Moving to another control reports the old control losing focus before the new one gains it.
  EXPECT_EQ(window.log, (Log{"killfocus:agreeCb", "setfocus:okBtn", "click:okBtn"}));
  window.log.clear();
  box->SetCheck(true, false);  // without notification
  EXPECT_TRUE(window.log.empty());
}

TEST_F(Notifications, AGroupKeepsOneSelected) {
  TempDir skin;
  // a and b share a group, while c has none and stays outside it.
  skin.Write("g.xml", R"(<Window size="100,60"><VerticalLayout>
    <CheckBox name="a" group="lang" selected="true"/><CheckBox name="b" group="lang"/><CheckBox name="c"/>
    </VerticalLayout></Window>)");
  RecordingWindow window(L"g.xml", skin.path());
  ASSERT_TRUE(window.Open());
  window.ClickOn(L"b");
  // The member that loses the selection is reported before the one that gains it.
  EXPECT_EQ(window.log, (Log{"setfocus:b", "click:b", "selectchanged:a", "selectchanged:b"}));
  EXPECT_FALSE(static_cast<CCheckBox*>(window.FindControl(L"a"))->IsSelected());
  EXPECT_TRUE(static_cast<CCheckBox*>(window.FindControl(L"b"))->IsSelected());
  window.log.clear();
  window.ClickOn(L"b");  // clicking the selected one of a group keeps it selected
  // b already has focus, so there is no setfocus, and no selection changes.
  EXPECT_EQ(window.log, (Log{"click:b"}));
}

TEST_F(Notifications, TabSelectionReportsNewAndOldPage) {
  RecordingWindow window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  std::vector<std::pair<std::uintptr_t, std::intptr_t>> params;
  // The handler keeps wParam and lParam, which carry the new and the old page index.
  window.OnNotify(L"tabselect", [&params](TNotify& msg) { params.emplace_back(msg.wParam, msg.lParam); });
  auto* pages = static_cast<CTabLayout*>(window.FindControl(L"pages"));
  EXPECT_TRUE(pages->SelectItem(1));
  EXPECT_TRUE(pages->SelectItem(1));  // already there: no notification
  // An index past the last page is refused and sends no notification.
  EXPECT_FALSE(pages->SelectItem(5));
  EXPECT_EQ(window.log, (Log{"tabselect:pages"}));
  // One change only, from page 0 to page 1.
  EXPECT_EQ(params, (std::vector<std::pair<std::uintptr_t, std::intptr_t>>{{1, 0}}));
  // Only the selected page's controls are visible, so switching pages hides okBtn and shows
  // againBtn.
  EXPECT_FALSE(window.FindControl(L"okBtn")->IsVisible());
  EXPECT_TRUE(window.FindControl(L"againBtn")->IsVisible());
}

TEST_F(Notifications, AnEditReportsTypingAndReturn) {
  RecordingWindow window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  auto* edit = static_cast<CEdit*>(window.FindControl(L"pathEdit"));
  window.ClickOn(L"pathEdit");
  EXPECT_TRUE(window.surface().text_input_active());
  // The whole existing text is selected first, so the first typed character replaces it.
  edit->SetSel(0, edit->GetText().size());
  window.surface().TypeText("/opt/安装");
  EXPECT_EQ(edit->GetText(), L"/opt/安装");
  window.surface().KeyDown(host::key::kBack);
  window.surface().KeyDown(host::key::kReturn);
  // Backspace removes one whole character, not one UTF-8 byte, and Return leaves the text as it
  // is.
  EXPECT_EQ(edit->GetText(), L"/opt/安");
  Log expected{"setfocus:pathEdit"};
  // Each of the seven typed characters is reported on its own, and the backspace adds one more,
  // giving eight changes; Return only reports return.
  for (int i = 0; i < 8; ++i) expected.push_back("textchanged:pathEdit");
  expected.push_back("return:pathEdit");
  EXPECT_EQ(window.log, expected);
  // The input method's window goes to the caret, inside the field.
  const Rect& rect = edit->GetPos();
  EXPECT_GT(window.surface().ime_rect().x, rect.left);
  EXPECT_LT(window.surface().ime_rect().x, rect.right);
  window.ClickOn(L"okBtn");
  // Focus moves to the button, which turns text input off.
  EXPECT_FALSE(window.surface().text_input_active());
}

TEST_F(Notifications, AnEditKeepsItsLengthAndUsesTheClipboard) {
  TempDir skin;
  skin.Write("e.xml", R"(<Window size="200,40"><Edit name="e" maxchar="6" text="abcdefgh"/></Window>)");
  RecordingWindow window(L"e.xml", skin.path());
  ASSERT_TRUE(window.Open());
  auto* edit = static_cast<CEdit*>(window.FindControl(L"e"));
  // maxchar cuts the initial eight characters down to six.
  EXPECT_EQ(edit->GetText(), L"abcdef");
  window.ClickOn(L"e");
  window.surface().TypeText("xyz");
  // At the limit, typed characters are dropped, not appended.
  EXPECT_EQ(edit->GetText(), L"abcdef");
  window.surface().KeyDown('A', host::modifier::kControl);
  window.surface().KeyDown('X', host::modifier::kControl);
  // Ctrl+A selects everything and Ctrl+X moves it into the host's clipboard, leaving the field
  // empty.
  EXPECT_EQ(edit->GetText(), L"");
  EXPECT_EQ(host().GetClipboardText(), "abcdef");
  host().SetClipboardText("12\n34");
  window.surface().KeyDown('V', host::modifier::kControl);
  // Only the text before the first newline is pasted.
  EXPECT_EQ(edit->GetText(), L"12");  // one line only
  window.surface().KeyDown(host::key::kHome);
  // Home puts the caret at the start, and Shift+Right extends the selection by one character.
  window.surface().KeyDown(host::key::kRight, host::modifier::kShift);
  EXPECT_EQ(edit->GetSelectedText(), L"1");
}

TEST_F(Notifications, AComboListSelectsAnItem) {
  RecordingWindow window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  auto* combo = static_cast<CCombo*>(window.FindControl(L"langCombo"));
  std::vector<std::pair<std::uintptr_t, std::intptr_t>> params;
  window.OnNotify(L"itemselect", [&params](TNotify& msg) { params.emplace_back(msg.wParam, msg.lParam); });
  window.ClickOn(L"langCombo");
  ASSERT_TRUE(combo->IsDropped());
  Rect drop = combo->DropRect();
  // Pending work runs before pixels are read, so the dropped list has been painted.
  host().RunPending();
  // The offsets assume 24-pixel rows below a 1-pixel top edge, so this point lies 2 pixels into
  // the second row, which is not selected.
  EXPECT_EQ(window.surface().PixelAt(drop.left + 2, drop.top + 1 + 24 + 2), 0xFFFFFFFFu);  // the list is drawn
  EXPECT_EQ(window.surface().PixelAt(drop.left + 2, drop.top + 2), 0xFFE5F1FBu);           // its selected item is lit
  // 1 + 2 * 24 + 12 lands in the middle of the row at index 2.
  window.surface().Click(drop.left + 20, drop.top + 1 + 2 * 24 + 12);                      // the third item
  EXPECT_FALSE(combo->IsDropped());
  EXPECT_EQ(combo->GetCurSel(), 2);
  EXPECT_EQ(combo->GetText(), L"繁體中文");
  // wParam carries the new index, 2.
  EXPECT_EQ(params, (std::vector<std::pair<std::uintptr_t, std::intptr_t>>{{2, 0}}));
  window.ClickOn(L"langCombo");
  window.surface().KeyDown(host::key::kEscape);  // Esc closes the list, not the window
  EXPECT_FALSE(combo->IsDropped());
  // Any queued close would run here, so the window surviving shows that Esc was used up by the
  // list.
  host().RunPending();
  EXPECT_TRUE(window.IsWindow());
}

class Windows : public HeadlessTest {};

TEST_F(Windows, DefaultClicksCloseAndMinimise) {
  RecordingWindow window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  window.ClickOn(L"minbtn");
  EXPECT_TRUE(window.surface().minimized());
  window.ClickOn(L"closebtn");
  // The close waits in the queue until pending work runs.
  EXPECT_TRUE(window.IsWindow());  // the close is queued
  host().RunPending();
  EXPECT_FALSE(window.IsWindow());
}

TEST_F(Windows, DraggingTheCaptionMovesTheWindowButNotOverButtons) {
  RecordingWindow window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  // (40, 10) lies in the caption, so a press there starts one move drag.
  window.surface().MouseDown(40, 10);
  window.surface().MouseUp(40, 10);
  EXPECT_EQ(window.surface().move_drag_count(), 1);
  window.ClickOn(L"minbtn");
  // minbtn sits inside the caption, but pressing a button does not start a drag.
  EXPECT_EQ(window.surface().move_drag_count(), 1);
  window.surface().MouseDown(150, 200);  // outside the caption
  window.surface().MouseUp(150, 200);
  EXPECT_EQ(window.surface().move_drag_count(), 1);
}

// The window can refuse close requests, filter Esc before the window handles it, and record custom
// messages with their wParam.
class GuardedWindow : public RecordingWindow {
 public:
  using RecordingWindow::RecordingWindow;
  bool swallow_close = false;
  bool swallow_escape = false;
  std::vector<std::pair<std::uint32_t, std::uintptr_t>> custom;

  std::intptr_t MessageHandler(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t, bool& handled) override {
    // Only an Esc key-down is marked handled, and only while swallow_escape is set; every other
    // message passes with handled untouched.
    if (swallow_escape && msg == WM_KEYDOWN && wParam == host::key::kEscape) handled = true;
    return 0;
  }

 protected:
  std::intptr_t HandleMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override {
    // Returning here, before the base class sees WM_CLOSE, keeps the window alive.
    if (msg == WM_CLOSE && swallow_close) return 0;
    return RecordingWindow::HandleMessage(msg, wParam, lParam);
  }
  std::intptr_t HandleCustomMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t, bool& handled) override {
    // Every custom message is recorded and marked handled, so the posting tests can check the
    // order of arrival.
    custom.emplace_back(msg, wParam);
    handled = true;
    return 0;
  }
};

TEST_F(Windows, TheMessageHandlerMaySwallowACloseRequest) {
  GuardedWindow window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  window.swallow_close = true;
  window.surface().RequestClose();  // Alt+F4 or the window manager's close button
  // Running pending work shows that no close was queued either.
  host().RunPending();
  EXPECT_TRUE(window.IsWindow());
  window.swallow_close = false;
  window.surface().RequestClose();
  // With the guard off, the request destroys the window straight away, with no pending work run.
  EXPECT_FALSE(window.IsWindow());
}

TEST_F(Windows, AMessageFilterSwallowsEscape) {
  GuardedWindow window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  window.swallow_escape = true;
  window.surface().KeyDown(host::key::kEscape);
  host().RunPending();
  EXPECT_TRUE(window.IsWindow());
  window.surface().KeyDown(host::key::kTab);  // other keys still arrive
  // Tab still moves focus, here to minbtn, so the filter only stopped Esc.
  EXPECT_EQ(window.GetPaintManager().GetFocus()->GetName(), L"minbtn");
  window.swallow_escape = false;
  window.surface().KeyDown(host::key::kEscape);  // unfiltered, Esc asks to close
  host().RunPending();
  EXPECT_FALSE(window.IsWindow());
}

TEST_F(Windows, KeysActivateTheFocusedButton) {
  RecordingWindow window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  window.FindControl(L"okBtn")->SetFocus();
  window.surface().KeyDown(host::key::kReturn);
  window.surface().KeyDown(host::key::kSpace);
  // Return and Space each click the focused button.
  EXPECT_EQ(window.log, (Log{"setfocus:okBtn", "click:okBtn", "click:okBtn"}));
}

class Timers : public HeadlessTest {};

TEST_F(Timers, TickOnTheVirtualClockUntilKilled) {
  RecordingWindow window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  CControl* root = window.GetPaintManager().GetRoot();
  std::vector<std::pair<std::uint64_t, std::uintptr_t>> ticks;
  window.OnNotify(L"timer", [&](TNotify& msg) { ticks.emplace_back(host().NowMs(), msg.wParam); });
  ASSERT_TRUE(root->SetTimer(10, 3000));
  ASSERT_TRUE(window.FindControl(L"bar")->SetTimer(2100, 1000));
  host().AdvanceClock(2999);
  // The fresh host's clock starts at 0, so after 2999 ms the 1000 ms timer has fired twice and the
  // 3000 ms timer is 1 ms short; wParam carries the timer id.
  EXPECT_EQ(ticks, (std::vector<std::pair<std::uint64_t, std::uintptr_t>>{{1000, 2100}, {2000, 2100}}));
  ticks.clear();
  host().AdvanceClock(1);
  // Timers due at the same moment fire in the order they were set.
  EXPECT_EQ(ticks, (std::vector<std::pair<std::uint64_t, std::uintptr_t>>{{3000, 10}, {3000, 2100}}));
  root->KillTimer(10);
  ticks.clear();
  host().AdvanceClock(3000);
  // After 3000 ms more, the bar's timer fires at 4000, 5000 and 6000.
  EXPECT_EQ(ticks.size(), 3u);  // only the bar's timer is left
  window.FindControl(L"bar")->KillTimer(2100);
  ticks.clear();
  host().AdvanceClock(10000);
  EXPECT_TRUE(ticks.empty());
  // Killing both timers leaves none registered with the host.
  EXPECT_EQ(host().timer_count(), 0u);
}

TEST_F(Timers, PeriodsAreClampedAsWindowsClampsThem) {
  RecordingWindow window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  CControl* root = window.GetPaintManager().GetRoot();
  std::vector<std::uint64_t> ticks;
  window.OnNotify(L"timer", [&](TNotify&) { ticks.push_back(host().NowMs()); });
  root->SetTimer(11, 0xFFFFFFFF);  // "never" in practice: the longest period
  // The requested period is clamped to 0x7FFFFFFF ms, so 1 ms before that nothing has fired.
  host().AdvanceClock(0x7FFFFFFE);
  EXPECT_TRUE(ticks.empty());
  host().AdvanceClock(1);
  EXPECT_EQ(ticks, (std::vector<std::uint64_t>{0x7FFFFFFF}));
  root->KillTimer(11);
  ticks.clear();
  std::uint64_t start = host().NowMs();
  root->SetTimer(12, 0);  // raised to 10 ms
  host().AdvanceClock(25);
  // 25 ms of a 10 ms period gives ticks at 10 and 20.
  EXPECT_EQ(ticks, (std::vector<std::uint64_t>{start + 10, start + 20}));
}

TEST_F(Timers, StopWithTheirControlOrWindow) {
  RecordingWindow window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  window.FindControl(L"okBtn")->SetTimer(1, 100);
  window.FindControl(L"langCombo")->SetTimer(2, 100);
  auto* row = static_cast<CContainer*>(window.FindControl(L"imageRow"));
  row->Remove(window.FindControl(L"okBtn"));
  // Removing okBtn from its container also drops its timer.
  EXPECT_EQ(host().timer_count(), 1u);
  host().AdvanceClock(100);
  EXPECT_EQ(window.log, (Log{"timer:langCombo"}));
  window.DestroyWindow(0);
  EXPECT_EQ(host().timer_count(), 0u);
  host().AdvanceClock(1000);
  // Destroying the window stops the remaining timer, so the log does not grow.
  EXPECT_EQ(window.log, (Log{"timer:langCombo"}));
}

class ModalLoops : public HeadlessTest {};

TEST_F(ModalLoops, NestAndReturnTheirResultsInOrder) {
  RecordingWindow main_window(L"preview.xml");
  RecordingWindow dialog(L"preview.xml");
  RecordingWindow inner(L"preview.xml");
  ASSERT_TRUE(main_window.Open());
  std::vector<std::string> events;
  // The step runs once main's loop starts, so the dialog's loop nests inside main's, and inner's
  // nests inside the dialog's in the same way.
  host().QueueStep([&] {
    ASSERT_TRUE(dialog.Open(&main_window));
    host().QueueStep([&] {
      events.push_back(std::string("main sensitive while dialog runs: ") +
                       (main_window.surface().sensitive() ? "yes" : "no"));
      ASSERT_TRUE(inner.Open(&dialog));
      host().QueueStep([&] {
        events.push_back(std::string("dialog sensitive while inner runs: ") +
                         (dialog.surface().sensitive() ? "yes" : "no"));
        inner.Close(7);
      });
      // ShowModal returns the value passed to Close, and only once that loop ends does the dialog
      // become sensitive again.
      events.push_back("inner returned " + std::to_string(inner.ShowModal()));
      events.push_back(std::string("dialog sensitive again: ") + (dialog.surface().sensitive() ? "yes" : "no"));
      dialog.Close(5);
    });
    events.push_back("dialog returned " + std::to_string(dialog.ShowModal()));
    main_window.Close(3);
  });
  events.push_back("main returned " + std::to_string(main_window.ShowModal()));
  EXPECT_EQ(events, (std::vector<std::string>{"main sensitive while dialog runs: no",
                                              "dialog sensitive while inner runs: no", "inner returned 7",
                                              "dialog sensitive again: yes", "dialog returned 5", "main returned 3"}));
  // Every loop has unwound.
  EXPECT_EQ(host().loop_depth(), 0);
}

TEST_F(ModalLoops, ClosingTheOwnerEndsTheDialogFirst) {
  RecordingWindow main_window(L"preview.xml");
  RecordingWindow dialog(L"preview.xml");
  ASSERT_TRUE(main_window.Open());
  int dialog_result = -100;
  host().QueueStep([&] {
    ASSERT_TRUE(dialog.Open(&main_window));
    // Closing the owner while the dialog's loop runs ends the dialog first, with result 0, and
    // only then does main return 9.
    host().QueueStep([&] { main_window.Close(9); });
    dialog_result = dialog.ShowModal();
  });
  EXPECT_EQ(main_window.ShowModal(), 9);
  EXPECT_EQ(dialog_result, 0);
  EXPECT_FALSE(dialog.IsWindow());
  EXPECT_FALSE(main_window.IsWindow());
}

TEST_F(ModalLoops, AWindowClosedDuringCreationEndsItsLoopAtOnce) {
  class ClosingWindow : public RecordingWindow {
   public:
    using RecordingWindow::RecordingWindow;
    // Closing during creation must not leave ShowModal waiting, and the stuck check at teardown
    // would catch a hang.
    void InitWindow() override { Close(4); }
  } window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  EXPECT_EQ(window.ShowModal(), 4);
}

class Threads : public HeadlessTest {};

TEST_F(Threads, PostedMessagesFromManyThreadsAllArriveInTheirOrder) {
  GuardedWindow window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  constexpr int kThreads = 4, kMessages = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&window, t] {
      for (int i = 0; i < kMessages; ++i) {
        // The thread index goes in the bits above 16 and the message index in the low 16; 500 fits
        // in 16 bits.
        window.PostMessage(WM_USER + 1000, static_cast<std::uintptr_t>(t) << 16 | static_cast<std::uintptr_t>(i));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Posted messages wait for the loop's thread and are not handled on the posting threads.
  EXPECT_TRUE(window.custom.empty());  // nothing is handled on the posting threads
  host().RunPending();
  ASSERT_EQ(window.custom.size(), static_cast<std::size_t>(kThreads * kMessages));
  std::vector<int> next(kThreads, 0);
  for (const auto& [msg, wParam] : window.custom) {
    EXPECT_EQ(msg, WM_USER + 1000);
    const std::size_t thread = wParam >> 16;
    const int index = static_cast<int>(wParam & 0xFFFF);
    ASSERT_LT(thread, next.size());
    // Threads may interleave, but each thread's indices must arrive as 0, 1, 2 and so on.
    EXPECT_EQ(index, next[thread]++) << "thread " << thread;
  }
}

TEST_F(Threads, QueuedNotificationsArriveOnTheLoop) {
  RecordingWindow window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  CControl* root = window.GetPaintManager().GetRoot();
  std::uintptr_t received = 0;
  window.OnNotify(L"checknet", [&received](TNotify& msg) { received = msg.wParam; });
  // The last argument queues the notification instead of sending it on the calling thread.
  std::thread checker([&] { window.GetPaintManager().SendNotify(root, L"checknet", 0x10020, 0, true); });
  checker.join();
  EXPECT_TRUE(window.log.empty());
  host().RunPending();
  EXPECT_EQ(window.log, (Log{"checknet:root"}));
  // wParam arrives unchanged.
  EXPECT_EQ(received, 0x10020u);
}

TEST_F(Threads, MessagesToAClosedWindowAreDropped) {
  auto window = std::make_unique<GuardedWindow>(L"preview.xml");
  ASSERT_TRUE(window->Open());
  window->PostMessage(WM_USER + 1);
  window.reset();
  // The message posted before the reset finds no window and is dropped.
  host().RunPending();  // nothing to deliver to: no crash
  SUCCEED();
}

class Services : public HeadlessTest {};

TEST_F(Services, PumpMessagesRunsTheLoopForALiveWindow) {
  RecordingWindow window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  int ticks = 0;
  window.OnNotify(L"timer", [&ticks](TNotify&) { ++ticks; });
  window.GetPaintManager().GetRoot()->SetTimer(1, 30);
  EXPECT_TRUE(PumpMessages(&window, 100));
  // A 30 ms timer ticking three times in one call fits a 100 ms run of the virtual clock: 30, 60
  // and 90.
  EXPECT_EQ(ticks, 3);
  // With no window, the pump still reports success.
  EXPECT_TRUE(PumpMessages(nullptr, 100));
  window.DestroyWindow(0);
  // For a destroyed window, the pump returns false.
  EXPECT_FALSE(PumpMessages(&window, 100));
}

TEST_F(Services, TheFolderChooserReturnsTheAnswer) {
  RecordingWindow window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  host().SetFolderAnswer("/opt/安装目录");
  EXPECT_EQ(window.BrowseForFolder(L"选择一个文件夹"), L"/opt/安装目录");
  // nullopt stands for a cancelled chooser, and BrowseForFolder passes it on.
  host().SetFolderAnswer(std::nullopt);
  EXPECT_EQ(window.BrowseForFolder(L"选择一个文件夹"), std::nullopt);
  // Each title asked for is recorded, in UTF-8.
  EXPECT_EQ(host().folder_titles(), (std::vector<std::string>{"选择一个文件夹", "选择一个文件夹"}));
}

TEST_F(Services, MeasuresTextInTheControlsFont) {
  RecordingWindow window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  Size title = window.FindControl(L"titleLbl")->MeasureText(L"Quillmark");  // font 1: 18 px bold
  Size body = window.FindControl(L"okBtn")->MeasureText(L"Quillmark");      // default: 14 px
  // The title label uses a larger bold font, so the same text measures wider.
  EXPECT_GT(title.cx, body.cx);
  EXPECT_GT(body.cx, 40);
}

class Shadow : public HeadlessTest {};

TEST_F(Shadow, IsPaintedAroundTheContentOnlyWithACompositor) {
  RecordingWindow window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  CWindowShadow shadow;
  shadow.Create(&window);
  shadow.SetSize(6);
  shadow.SetSharpness(10);
  shadow.SetDarkness(20);
  shadow.SetPosition(1, 1);
  shadow.SetColor(0x26003B76);
  // Size 6 offset by 1 gives 6 - 1 on the left and top and 6 + 1 on the right and bottom.
  EXPECT_EQ(shadow.Margins(), (Edges{5, 5, 7, 7}));
  host::HeadlessSurface& surface = window.surface();
  // The surface grows by 5 + 7 = 12 around the 320-pixel content.
  EXPECT_EQ(surface.width(), 320 + 12);
  EXPECT_EQ(surface.frame_insets(), (host::Rect{5, 5, 7, 7}));
  // The point is halfway across the content and one row below its 240-pixel height.
  std::uint32_t band = surface.PixelAt(5 + 160, 5 + 240 + 1);  // just below the content
  EXPECT_GT(band >> 24, 0u);
  // The shadow's colour, within what a faint alpha leaves of its channels.
  EXPECT_LE((band >> 16) & 0xFF, 4u);
  // Each channel is compared with the colour set above, with a tolerance of 4.
  EXPECT_NEAR(static_cast<int>((band >> 8) & 0xFF), 0x3B, 4);
  EXPECT_NEAR(static_cast<int>(band & 0xFF), 0x76, 4);
  EXPECT_EQ(surface.PixelAt(0, 0), 0u);                     // the outer corner fades out
  // A content pixel drawn at (12, 42) moves by the left and top insets.
  EXPECT_EQ(surface.PixelAt(5 + 12, 5 + 42), 0xFFE53935u);  // content moved by the inset
  window.log.clear();
  surface.Click(5 + 160, 5 + 240 + 2);  // clicks on the shadow go nowhere
  // The click lands in the band, outside the content, so no control reports anything.
  EXPECT_TRUE(window.log.empty());
  host().SetComposited(false);
  shadow.SetSize(6);  // any change re-applies; without a compositor there is no band
  // Without a compositor, the surface goes back to the content's size and the content is no longer
  // offset.
  EXPECT_EQ(surface.width(), 320);
  EXPECT_EQ(surface.PixelAt(12, 42), 0xFFE53935u);
}

}  // namespace
}  // namespace SkinUI::testing

namespace SkinUI::testing {
namespace {

// The installer installs the toolkit's pump into Utils, which lies below the toolkit.
TEST_F(Services, UtilsPumpMessagesRunsTheToolkitsLoopOnceInstalled) {
  // From here on, Utils::PumpMessages runs the toolkit's loop.
  Utils::SetMessagePump(&PumpMessages);
  RecordingWindow window(L"preview.xml");
  ASSERT_TRUE(window.Open());
  int ticks = 0;
  window.OnNotify(L"timer", [&ticks](TNotify&) { ++ticks; });
  window.GetPaintManager().GetRoot()->SetTimer(1, 50);
  EXPECT_TRUE(Utils::PumpMessages(&window));
  // A 50 ms timer fires twice.
  EXPECT_EQ(ticks, 2);  // about 100 ms of the virtual clock
  window.DestroyWindow(0);
  EXPECT_FALSE(Utils::PumpMessages(&window));
  // The hook is removed before the test ends, so it does not outlive this window and host.
  Utils::SetMessagePump(nullptr);
}

}  // namespace
}  // namespace SkinUI::testing
