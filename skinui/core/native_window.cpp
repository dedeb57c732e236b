/*
 * Implements a top-level window over a host surface. Create builds a hidden surface whose
 * callbacks reach the paint manager through a Relay, adds the window to a process-wide live set
 * and sends WM_CREATE. Every message passes through SendMessage, where the paint manager's filters
 * see it before HandleMessage. PostMessage and PostTask queue work on the host and skip it once a
 * shared Life record shows the window gone. ShowModal nests host loops on a stack of frames that
 * DestroyWindow completes, after tearing down owned windows and handing the surface to a posted
 * task.
 */
#include "skinui/core/native_window.h"

#include <algorithm>
#include <set>

namespace SkinUI {

// Shared between a window and the tasks it posted. Only the UI thread reads or writes
// `window`; other threads only copy the shared pointer.
struct CNativeWindow::Life {
  // The destructor clears this; queued tasks keep the record alive and test it before touching the
  // window.
  CNativeWindow* window = nullptr;
};

// Receives the surface's callbacks for the paint manager. The window detaches it
// when it is destroyed, so a surface whose destruction had to be deferred calls
// nobody.
class CNativeWindow::Relay final : public host::SurfaceClient {
 public:
  explicit Relay(CPaintManager* target) : target_(target) {}
  // After Detach every callback below does nothing, because each one tests target_ before
  // forwarding.
  void Detach() { target_ = nullptr; }
  void OnPaint(cairo_t* cr, const host::Rect& damage) override {
    if (target_) target_->OnPaint(cr, damage);
  }
  void OnMouseMove(int x, int y, unsigned m) override {
    if (target_) target_->OnMouseMove(x, y, m);
  }
  void OnMouseDown(host::MouseButton b, int x, int y, unsigned m, int c) override {
    if (target_) target_->OnMouseDown(b, x, y, m, c);
  }
  void OnMouseUp(host::MouseButton b, int x, int y, unsigned m) override {
    if (target_) target_->OnMouseUp(b, x, y, m);
  }
  void OnMouseLeave() override {
    if (target_) target_->OnMouseLeave();
  }
  void OnScroll(int x, int y, double dx, double dy) override {
    if (target_) target_->OnScroll(x, y, dx, dy);
  }
  void OnKeyDown(unsigned k, unsigned m) override {
    if (target_) target_->OnKeyDown(k, m);
  }
  void OnKeyUp(unsigned k, unsigned m) override {
    if (target_) target_->OnKeyUp(k, m);
  }
  void OnTextInput(const std::string& text) override {
    if (target_) target_->OnTextInput(text);
  }
  void OnPreedit(const std::string& text, int cursor) override {
    if (target_) target_->OnPreedit(text, cursor);
  }
  void OnFocusChanged(bool focused) override {
    if (target_) target_->OnFocusChanged(focused);
  }
  void OnCloseRequest() override {
    if (target_) target_->OnCloseRequest();
  }
  void OnScaleChanged(int scale) override {
    if (target_) target_->OnScaleChanged(scale);
  }

 private:
  // Not owned: the window's own paint manager.
  CPaintManager* target_;
};

namespace {

// Addresses of windows between Create and DestroyWindow; IsLiveWindow compares them without
// dereferencing, and DestroyWindow scans them for owned windows.
std::set<const void*>& LiveWindows() {
  static std::set<const void*> windows;
  return windows;
}

// The windows running modal loops with their frames, innermost last. A frame stays
// here until its ShowModal returns, even when its window was destroyed meanwhile.
struct ModalEntry {
  // done and result point into the ModalFrame on that ShowModal call's stack.
  CNativeWindow* window;
  bool* done;
  int* result;
};
std::vector<ModalEntry>& ModalStack() {
  static std::vector<ModalEntry> stack;
  return stack;
}

}  // namespace

// life_ exists from construction, so PostTask can copy it even before Create.
CNativeWindow::CNativeWindow() : pm_(*this), life_(std::make_shared<Life>()) { life_->window = this; }

CNativeWindow::~CNativeWindow() {
  // Virtual calls made from a base destructor reach CNativeWindow's own HandleMessage and
  // OnFinalMessage, not a derived class's.
  if (IsWindow()) DestroyWindow(0);
  // Tasks still queued now see a null window and do nothing.
  life_->window = nullptr;
}

bool CNativeWindow::IsLiveWindow(const void* window) { return LiveWindows().count(window) != 0; }

bool CNativeWindow::Create(CNativeWindow* owner, std::wstring_view title, std::uint32_t style, std::uint32_t ex_style,
                           int x, int y, int width, int height) {
  (void)x;
  (void)y;
  host::Host* host = host::Current();
  if (!host || IsWindow()) return false;
  // An owner that is not a live window is treated as none.
  owner_ = owner && owner->IsWindow() ? owner : nullptr;
  style_ = style;
  ex_style_ = ex_style;
  host::SurfaceOptions options;
  // Example: CW_USEDEFAULT or -5 gives 1; 640 stays 640.
  options.width = width == CW_USEDEFAULT || width <= 0 ? 1 : width;
  options.height = height == CW_USEDEFAULT || height <= 0 ? 1 : height;
  options.title = Narrow(title);
  options.owner = owner_ ? owner_->GetSurface() : nullptr;
  // The surface starts hidden even when `style` asks for visible; it is shown only after
  // WM_CREATE.
  options.style = style & ~host::style::kVisible;
  options.ex_style = ex_style;
  // The relay must exist before the surface, which takes it by reference for its callbacks.
  relay_ = std::make_shared<Relay>(&pm_);
  surface_ = host->CreateSurface(options, *relay_);
  pm_.AttachSurface(surface_.get());
  // Registered before WM_CREATE, so handlers already see a live window.
  LiveWindows().insert(this);
  // ResizeClient also adds the shadow's frame insets; with a default dimension the surface stays 1
  // by 1.
  if (width != CW_USEDEFAULT && height != CW_USEDEFAULT) ResizeClient(options.width, options.height);
  SendMessage(WM_CREATE);
  // Rechecked because a WM_CREATE handler may have destroyed the window.
  if (IsWindow() && (style & host::style::kVisible)) ShowWindow(true);
  return true;
}

void CNativeWindow::ShowWindow(bool show, bool take_focus) {
  if (!surface_) return;
  surface_->Show(show);
  // Only a show with take_focus calls Present.
  if (show && take_focus) surface_->Present();
  if (show)
    style_ |= host::style::kVisible;
  else
    style_ &= ~host::style::kVisible;
}

int CNativeWindow::ShowModal() {
  host::Host* host = host::Current();
  if (!host || !IsWindow()) return -1;
  // The frame lives on this stack; DestroyWindow writes done and result through modal_.
  ModalFrame frame;
  modal_ = &frame;
  CNativeWindow* owner = owner_;
  // The owner takes no input until DestroyWindow of this modal window makes it sensitive again.
  if (owner && owner->GetSurface()) owner->GetSurface()->SetSensitive(false);
  ShowWindow(true);
  // Nested ShowModal calls push further entries, innermost last.
  ModalStack().push_back({this, &frame.done, &frame.result});
  while (!frame.done) host->RunLoop();
  ModalStack().pop_back();
  // A window below whose loop was asked to end while this one ran (its owner closed,
  // for example) ends it now.
  if (!ModalStack().empty() && *ModalStack().back().done) host->QuitLoop(*ModalStack().back().result);
  // Example: Close(2) posts WM_CLOSE with wParam 2, HandleMessage calls DestroyWindow(2), which
  // stores 2 here.
  return frame.result;
}

// Posted rather than sent, so the window is destroyed from the loop and not inside the caller.
void CNativeWindow::Close(int result) { PostMessage(WM_CLOSE, static_cast<std::uintptr_t>(result)); }

void CNativeWindow::CenterWindow() {
  if (surface_) surface_->CenterOnScreen();
}

void CNativeWindow::Minimize() {
  if (surface_) surface_->Minimize();
}

void CNativeWindow::BringToFront() {
  if (surface_) surface_->Present();
}

// The paint manager stores the client size and schedules a layout; the surface gets client plus
// insets. Example: 400 by 300 with 10-pixel insets all round gives 420 by 320.
void CNativeWindow::ResizeClient(int width, int height) {
  pm_.SetClientSize({width, height});
  if (!surface_) return;
  Edges insets = pm_.GetFrameInsets();
  surface_->SetFrameInsets(insets.left, insets.top, insets.right, insets.bottom);
  surface_->Resize(width + insets.left + insets.right, height + insets.top + insets.bottom);
}

void CNativeWindow::SetIcon(const std::vector<std::uint8_t>& png) {
  if (surface_) surface_->SetIcon(png);
}

std::optional<std::wstring> CNativeWindow::BrowseForFolder(std::wstring_view title) {
  host::Host* host = host::Current();
  if (!host) return std::nullopt;
  std::optional<std::string> chosen = host->ChooseFolder(Narrow(title), surface_.get());
  if (!chosen) return std::nullopt;
  return Widen(*chosen);
}

void CNativeWindow::SetTitle(std::wstring_view title) {
  if (surface_) surface_->SetTitle(Narrow(title));
}

void CNativeWindow::SetStyle(std::uint32_t style) {
  style_ = style;
  // The surface always receives both style words together.
  if (surface_) surface_->SetStyle(style_, ex_style_);
}

void CNativeWindow::SetExStyle(std::uint32_t ex_style) {
  ex_style_ = ex_style;
  if (surface_) surface_->SetStyle(style_, ex_style_);
}

// Filters run in registration order; the first that sets handled supplies the result and
// HandleMessage never sees the message.
std::intptr_t CNativeWindow::SendMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  bool handled = false;
  std::intptr_t result = pm_.FilterMessage(msg, wParam, lParam, handled);
  if (handled) return result;
  return HandleMessage(msg, wParam, lParam);
}

bool CNativeWindow::PostTask(std::function<void()> task) {
  host::Host* host = host::Current();
  if (!host) return false;
  // The wrapper captures the shared Life, not the window, so it can tell at run time whether the
  // object and its surface still exist.
  host->PostTask([life = life_, task = std::move(task)] {
    if (life->window && life->window->IsWindow()) task();
  });
  return true;
}

bool CNativeWindow::PostMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  // Capturing `this` relies on PostTask's wrapper, which skips the call once the window is gone.
  return PostTask([this, msg, wParam, lParam] { SendMessage(msg, wParam, lParam); });
}

std::intptr_t CNativeWindow::HandleMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  switch (msg) {
    case WM_CLOSE: DestroyWindow(static_cast<int>(wParam)); return 0;
    case WM_KEYDOWN: pm_.HandleKeyDown(static_cast<unsigned>(wParam), static_cast<unsigned>(lParam)); return 0;
    // wParam holds one code point, sent by OnTextInput.
    case WM_CHAR: pm_.HandleChar(static_cast<unsigned>(wParam)); return 0;
    default: return 0;
  }
}

void CNativeWindow::DestroyWindow(int result) {
  if (!IsWindow()) return;
  // Owned windows go first; a modal child ends with the result it has.
  std::vector<CNativeWindow*> owned;
  for (const void* live : LiveWindows()) {
    auto* window = static_cast<CNativeWindow*>(const_cast<void*>(live));
    if (window->owner_ == this) owned.push_back(window);
  }
  for (CNativeWindow* window : owned) {
    // A modal owned window ends its loop with the result its frame already holds, otherwise 0.
    if (window->IsWindow()) window->DestroyWindow(window->modal_ ? window->modal_->result : 0);
  }
  // A handler run while owned windows were destroyed may have destroyed this one already.
  if (!IsWindow()) return;
  SendMessage(WM_DESTROY);
  if (!IsWindow()) return;
  LiveWindows().erase(this);
  pm_.KillAllTimers();
  // Only a modal window re-enables its owner, matching what ShowModal disabled.
  if (owner_ && owner_->GetSurface() && modal_) {
    owner_->GetSurface()->SetSensitive(true);
    owner_->GetSurface()->Present();
  }
  // The surface may be the one whose callback is running now, so its destruction
  // waits for the loop; it calls nobody from here on.
  relay_->Detach();
  surface_->Show(false);
  pm_.AttachSurface(nullptr);
  // Moving out of surface_ makes IsWindow false from here on. The empty posted task holds the last
  // references, so surface and relay die when the loop runs it, or here when no host is installed.
  std::shared_ptr<host::Surface> doomed(std::move(surface_));
  std::shared_ptr<Relay> relay = std::move(relay_);
  if (host::Host* host = host::Current()) host->PostTask([doomed, relay] {});
  if (modal_) {
    modal_->done = true;
    modal_->result = result;
    modal_ = nullptr;
    // Only the innermost loop can be quit now; an outer frame only gets done set, and ShowModal
    // quits it after the inner loop returns.
    if (!ModalStack().empty() && ModalStack().back().window == this) {
      if (host::Host* host = host::Current()) host->QuitLoop(result);
    }
  }
  OnFinalMessage();
}

bool PumpMessages(const void* window, std::uint32_t milliseconds) {
  if (window && !CNativeWindow::IsLiveWindow(window)) return false;
  host::Host* host = host::Current();
  if (!host) return false;
  bool running = host->Pump(milliseconds);
  // Tested again because handlers run during Pump may have destroyed the window.
  if (window && !CNativeWindow::IsLiveWindow(window)) return false;
  return running;
}

}  // namespace SkinUI
