// The host interface: everything the toolkit's core needs from a window system.
//
// The core (controls, layout, painting, notifications, timers, the message queue and
// the modal loops) talks to the window system only through these two classes. Two
// hosts implement them: the GTK 3 host (real top-level windows on X11 and Wayland) and
// the headless host (Cairo image surfaces, synthesised input, a virtual clock). No type
// of a window system appears here; Cairo is the drawing model of the core and is
// allowed.
//
// Threads. There is one UI thread: the thread that installed the host. Every function
// of Host and Surface is called on it, except Host::PostTask, which any thread may
// call while the host exists. Every callback of SurfaceClient, every timer tick and
// every posted task runs on the UI thread, from inside the host's main loop, a nested
// loop (Host::RunLoop), Host::Pump or a blocking call that runs a loop of its own
// (Host::ChooseFolder, Host::GetClipboardText).
//
// Units. Coordinates and sizes are logical pixels relative to the surface's top-left
// corner. On a HiDPI screen the host scales: the cairo_t handed to SurfaceClient::OnPaint
// already carries the device scale, and input coordinates arrive in logical pixels.
// Texts are UTF-8.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace SkinUI::host {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// Window style bits, with the values and meanings they have on Windows. A host honours
// those listed; the rest are carried but mean nothing to it. Every surface is
// undecorated whatever the caption bits say: the toolkit draws the whole window.
namespace style {
inline constexpr std::uint32_t kVisible = 0x10000000;           // WS_VISIBLE: shown on creation
inline constexpr std::uint32_t kCaption = 0x00C00000;           // WS_CAPTION (ignored)
inline constexpr std::uint32_t kMaximizeBox = 0x00010000;       // WS_MAXIMIZEBOX (ignored)
inline constexpr std::uint32_t kMinimizeBox = 0x00020000;       // WS_MINIMIZEBOX (ignored)
inline constexpr std::uint32_t kClipSiblings = 0x04000000;      // WS_CLIPSIBLINGS (ignored)
inline constexpr std::uint32_t kClipChildren = 0x02000000;      // WS_CLIPCHILDREN (ignored)
inline constexpr std::uint32_t kOverlappedWindow = 0x00CF0000;  // WS_OVERLAPPEDWINDOW
}  // namespace style
namespace ex_style {
inline constexpr std::uint32_t kTopmost = 0x00000008;     // WS_EX_TOPMOST: keep above others
inline constexpr std::uint32_t kToolWindow = 0x00000080;  // WS_EX_TOOLWINDOW: not in the task bar
}  // namespace ex_style

// Virtual key codes: the Windows VK_ values, so message handlers read as they would
// there. Letters are 'A'..'Z' and digits '0'..'9' whatever the shift state; other keys
// a host cannot name are not reported.
namespace key {
inline constexpr unsigned kBack = 0x08, kTab = 0x09, kReturn = 0x0D, kEscape = 0x1B, kSpace = 0x20;
inline constexpr unsigned kPrior = 0x21, kNext = 0x22, kEnd = 0x23, kHome = 0x24;
inline constexpr unsigned kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28;
inline constexpr unsigned kInsert = 0x2D, kDelete = 0x2E, kF4 = 0x73;
}  // namespace key

// Modifier bits of input events.
namespace modifier {
inline constexpr unsigned kShift = 1, kControl = 2, kAlt = 4;
}

enum class MouseButton { kLeft, kMiddle, kRight };
enum class Cursor { kArrow, kHand, kIBeam };

// What the core gives a surface at creation.
struct SurfaceOptions {
  int width = 0;  // logical size of the whole surface, > 0
  int height = 0;
  std::string title;                   // the window title (task bar, window list)
  class Surface* owner = nullptr;      // transient-for; not owned; outlives this surface
  std::uint32_t style = 0;             // style:: bits
  std::uint32_t ex_style = 0;          // ex_style:: bits
  std::vector<std::uint8_t> icon_png;  // window icon as PNG bytes; empty: no icon
};

// Implemented by the core, one per surface. The host calls these on the UI thread; the
// client outlives its surface. A callback never destroys the surface that calls it
// (the core defers that with Host::PostTask).
class SurfaceClient {
 public:
  virtual ~SurfaceClient() = default;

  // Paint `damage` (a union of invalidated areas, or the whole surface when the
  // window system lost its contents). `cr` is clipped to the damage, in logical units,
  // and the damage has been cleared to fully transparent. Borrowed for the call only.
  virtual void OnPaint(cairo_t* cr, const Rect& damage) = 0;

  // Pointer input. `click_count` is 1, or 2 for the second press of a double click.
  // Presses and releases come in pairs for one button while the pointer is grabbed
  // implicitly, so a release may lie outside the surface.
  virtual void OnMouseMove(int x, int y, unsigned modifiers) = 0;
  virtual void OnMouseDown(MouseButton button, int x, int y, unsigned modifiers, int click_count) = 0;
  virtual void OnMouseUp(MouseButton button, int x, int y, unsigned modifiers) = 0;
  virtual void OnMouseLeave() = 0;
  // Wheel: positive `delta_y` scrolls down, one notch = 1.
  virtual void OnScroll(int x, int y, double delta_x, double delta_y) = 0;

  // Keys that the input method did not consume. Printable characters without Control
  // or Alt arrive as text (OnTextInput), not as keys.
  virtual void OnKeyDown(unsigned virtual_key, unsigned modifiers) = 0;
  virtual void OnKeyUp(unsigned virtual_key, unsigned modifiers) = 0;
  // Text committed by the input method (or typed directly): one or more characters.
  virtual void OnTextInput(const std::string& utf8) = 0;
  // The input method's composition in progress (empty when it ended); `cursor` is a
  // byte offset into it. A core may ignore it.
  virtual void OnPreedit(const std::string& utf8, int cursor) = 0;

  // The surface gained or lost the keyboard focus (window activation).
  virtual void OnFocusChanged(bool focused) = 0;
  // The user or the window manager asks to close (the close button, Alt+F4). The host
  // does nothing else; the core decides whether and when to destroy the surface.
  virtual void OnCloseRequest() = 0;
  // The scale factor changed (the window moved to another monitor); a paint follows.
  virtual void OnScaleChanged(int scale) = 0;
};

// One top-level window. Owned by the core (std::unique_ptr); destroying it removes the
// window at once and no callback arrives afterwards. Created hidden unless the options
// carry style::kVisible.
class Surface {
 public:
  virtual ~Surface() = default;
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  virtual void Show(bool visible) = 0;
  virtual bool IsVisible() const = 0;
  // Raises the window and gives it the focus (SetForegroundWindow).
  virtual void Present() = 0;
  virtual void Minimize() = 0;
  // Resizes the surface; a full paint follows.
  virtual void Resize(int width, int height) = 0;
  // Centres the surface (its area inside the frame insets) on the monitor of its owner,
  // or on the primary monitor without one. Where the window system places windows
  // itself (Wayland) this is a request the host may not be able to honour.
  virtual void CenterOnScreen() = 0;
  // Lets the user move the window with the mouse. Called only from inside OnMouseDown
  // (left button); the host uses that press.
  virtual void BeginMoveDrag() = 0;
  // An insensitive surface ignores pointer and key input (an owner under a modal child).
  virtual void SetSensitive(bool sensitive) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  // Window icon from PNG bytes; empty or undecodable bytes remove the icon.
  virtual void SetIcon(const std::vector<std::uint8_t>& png) = 0;
  // Applies the honoured style bits (see style:: and ex_style::).
  virtual void SetStyle(std::uint32_t style, std::uint32_t ex_style) = 0;
  // The band of the surface outside these insets is the window's drop shadow: the host
  // excludes it from input and from placement, and tells the window manager where the
  // window's real frame is. All 0 (the default) for a window without shadow.
  virtual void SetFrameInsets(int left, int top, int right, int bottom) = 0;
  virtual void SetCursor(Cursor cursor) = 0;
  // Tooltip shown for the surface while the pointer rests; empty hides it.
  virtual void SetTooltip(const std::string& text) = 0;

  // Marks an area for repainting; OnPaint follows later from the loop, once for all
  // areas marked until then. Areas outside the surface are clipped.
  virtual void Invalidate(const Rect& area) = 0;

  // The device pixels per logical pixel, 1 or more.
  virtual int ScaleFactor() const = 0;
  // True when the surface has an alpha channel that a compositor honours: transparent
  // pixels show what lies below (round corners, the drop shadow). False: transparent
  // pixels show as black, and the core paints no shadow.
  virtual bool IsComposited() const = 0;

  // Text input: active while an edit field has the focus, so the input method attaches
  // to this surface; the cursor rectangle is where the input method's window goes.
  virtual void SetTextInputActive(bool active) = 0;
  virtual void SetImeCursorRect(const Rect& caret) = 0;

 protected:
  Surface() = default;
};

using TimerId = std::uint64_t;  // 0 is never a timer

// The window system. One per process, installed with Install() before any window
// exists and kept until the last surface is gone.
class Host {
 public:
  virtual ~Host() = default;

  // A new surface reporting to `client` (borrowed; must outlive the surface). Never
  // null.
  virtual std::unique_ptr<Surface> CreateSurface(const SurfaceOptions& options, SurfaceClient& client) = 0;

  // A repeating timer: `tick` runs every `period_ms` (1 to MaxTimerPeriodMs()) until
  // StopTimer. Stopping an unknown or stopped timer does nothing; a timer may stop
  // itself from its tick.
  virtual TimerId StartTimer(std::uint32_t period_ms, std::function<void()> tick) = 0;
  virtual void StopTimer(TimerId timer) = 0;
  // The longest period StartTimer accepts; the core clamps longer ones to it.
  virtual std::uint32_t MaxTimerPeriodMs() const = 0;
  // Milliseconds of a monotonic clock (the virtual clock on the headless host).
  virtual std::uint64_t NowMs() const = 0;

  // Any thread: queues `task` to run on the UI thread and wakes the loop. Tasks run in
  // the order they were posted, inside whatever loop runs (nested ones too).
  virtual void PostTask(std::function<void()> task) = 0;

  // Runs a nested loop until QuitLoop and returns the result given there. Loops nest;
  // QuitLoop ends the innermost running one (after the callback that called it
  // returns). QuitLoop with no loop running does nothing.
  virtual int RunLoop() = 0;
  virtual void QuitLoop(int result) = 0;
  // Handles pending events, tasks and timers for about `milliseconds`, waiting for
  // them when there are none. False when QuitLoop was called meanwhile for the loop
  // that encloses this call (that loop still ends when control returns to it).
  virtual bool Pump(std::uint32_t milliseconds) = 0;

  // Asks the user for a folder (blocks, running a loop of its own). `owner` (may be
  // null) is the surface the chooser belongs to. The chosen absolute path, or nothing
  // when the user cancelled.
  virtual std::optional<std::string> ChooseFolder(const std::string& title, Surface* owner) = 0;

  // The clipboard's text; empty when it holds none.
  virtual std::string GetClipboardText() = 0;
  virtual void SetClipboardText(const std::string& utf8) = 0;
};

// The process's host. Install takes ownership (a later Install replaces and destroys
// the previous host; nullptr uninstalls). Current() is null before Install. UI thread.
void Install(std::unique_ptr<Host> host);
Host* Current();

}  // namespace SkinUI::host
