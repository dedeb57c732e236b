// CNativeWindow: one top-level window of the toolkit, with its message protocol.
//
// Messages keep their Windows numbers. SendMessage runs on the UI thread: the paint
// manager's message filters see the message first, then HandleMessage. PostMessage
// queues a message from any thread; messages keep their order and arrive on the UI
// thread, inside whatever loop runs. A close request (the window system's close
// button, Alt+F4, Esc, Close()) arrives as WM_CLOSE, which HandleMessage may swallow;
// its default handling destroys the window.
//
// Ownership: the application owns the CNativeWindow object (on the stack or in a
// std::unique_ptr). The window owns its surface and paint manager. Destroying the
// window (WM_CLOSE's default, or the destructor) destroys the windows it owns first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skinui/core/paint_manager.h"
#include "skinui/host/host.h"

namespace SkinUI {

inline constexpr std::uint32_t WM_CREATE = 0x0001;
inline constexpr std::uint32_t WM_DESTROY = 0x0002;
inline constexpr std::uint32_t WM_CLOSE = 0x0010;
inline constexpr std::uint32_t WM_KEYDOWN = 0x0100;
inline constexpr std::uint32_t WM_KEYUP = 0x0101;
inline constexpr std::uint32_t WM_CHAR = 0x0102;
inline constexpr std::uint32_t WM_USER = 0x0400;
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

class CNativeWindow {
 public:
  CNativeWindow();
  virtual ~CNativeWindow();
  CNativeWindow(const CNativeWindow&) = delete;
  CNativeWindow& operator=(const CNativeWindow&) = delete;

  // Creates the window: its surface (hidden), then WM_CREATE to HandleMessage, then
  // shows it when `style` has WS_VISIBLE (host::style::kVisible). `owner` (may be
  // null) must outlive this window. False when no host is installed or the window
  // exists already. The size comes from the layout (CLayoutWindow) or `width` and
  // `height`; CW_USEDEFAULT means 1 by 1 until something resizes it.
  bool Create(CNativeWindow* owner, std::wstring_view title, std::uint32_t style, std::uint32_t ex_style,
              int x = CW_USEDEFAULT, int y = CW_USEDEFAULT, int width = CW_USEDEFAULT, int height = CW_USEDEFAULT);
  // True from Create until the window is destroyed.
  bool IsWindow() const { return surface_ != nullptr; }

  void ShowWindow(bool show = true, bool take_focus = true);
  // Shows the window and runs a loop until it closes; its owner ignores input
  // meanwhile. Returns the result given to Close (the wParam of the WM_CLOSE that
  // destroyed it), or -1 when the window does not exist.
  int ShowModal();
  // Requests closing: posts WM_CLOSE with `result` as wParam.
  void Close(int result = 0);
  void CenterWindow();
  void Minimize();
  void BringToFront();
  void ResizeClient(int width, int height);
  void SetIcon(const std::vector<std::uint8_t>& png);
  // Asks the user for a folder (the host's chooser, owned by this window); the chosen
  // path, or nothing when the user cancelled or no host is installed. Blocks.
  std::optional<std::wstring> BrowseForFolder(std::wstring_view title);
  void SetTitle(std::wstring_view title);
  std::uint32_t GetStyle() const { return style_; }
  std::uint32_t GetExStyle() const { return ex_style_; }
  void SetStyle(std::uint32_t style);
  void SetExStyle(std::uint32_t ex_style);
  CNativeWindow* GetOwner() const { return owner_; }

  std::intptr_t SendMessage(std::uint32_t msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
  // Any thread. False when no host is installed or the window is gone (a message
  // that arrives after the window was destroyed is dropped; its parameters are not
  // freed, so a poster that hands over memory must not post to a closing window).
  bool PostMessage(std::uint32_t msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

  // Destroys the window now (no WM_CLOSE): owned windows first, WM_DESTROY, the
  // surface, the end of its modal loop with `result`, then OnFinalMessage.
  void DestroyWindow(int result = 0);

  // Any thread: runs `task` on the UI thread unless the window is gone by then.
  // False when no host is installed.
  bool PostTask(std::function<void()> task);

  CPaintManager& GetPaintManager() { return pm_; }
  host::Surface* GetSurface() const { return surface_.get(); }

  // True when `window` is a live window of this process (Utils::PumpMessages).
  static bool IsLiveWindow(const void* window);

 protected:
  // The window's message handler. The default handles WM_CLOSE (destroy with the
  // wParam as result) and keys (the paint manager's default key handling).
  virtual std::intptr_t HandleMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
  // Called last when the window has been destroyed.
  virtual void OnFinalMessage() {}

  CPaintManager pm_;

 private:
  struct Life;  // shared with posted messages, so they can see the window is gone
  std::shared_ptr<Life> life_;
  std::unique_ptr<host::Surface> surface_;
  CNativeWindow* owner_ = nullptr;
  std::uint32_t style_ = 0;
  std::uint32_t ex_style_ = 0;
  struct ModalFrame {
    bool done = false;
    int result = 0;
  };
  ModalFrame* modal_ = nullptr;
  class Relay;  // forwards surface callbacks to pm_ until the window is destroyed
  std::shared_ptr<Relay> relay_;
};

// The Utils::PumpMessages stand-in: handles pending events for about `milliseconds`.
// False when `window` (may be null) is given and is no longer a live window, or when
// the enclosing loop was asked to quit. UI thread. The application installs it as
// Utils' message pump (Utils::SetMessagePump(&SkinUI::PumpMessages)), since the
// installer core lies below the toolkit.
bool PumpMessages(const void* window, std::uint32_t milliseconds);

}  // namespace SkinUI
