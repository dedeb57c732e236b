// The headless host: runs the toolkit's windows with no display.
//
// Surfaces paint into Cairo image surfaces (a window can be saved as PNG at any
// moment); input is synthesised by the caller; timers run on a virtual clock that
// only moves when the caller advances it (or when a loop has nothing else to do, see
// RunLoop); the folder chooser returns what the caller set.
//
// Threads: as the host interface says. The test API below is for the UI thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "skinui/host/host.h"

namespace SkinUI::host {

class HeadlessHost;

class HeadlessSurface final : public Surface {
 public:
  HeadlessSurface(HeadlessHost& host, const SurfaceOptions& options, SurfaceClient& client);
  ~HeadlessSurface() override;

  // --- Surface ---
  void Show(bool visible) override;
  bool IsVisible() const override { return visible_; }
  void Present() override;
  void Minimize() override { minimized_ = true; }
  void Resize(int width, int height) override;
  void CenterOnScreen() override;
  void BeginMoveDrag() override { ++move_drags_; }
  void SetSensitive(bool sensitive) override { sensitive_ = sensitive; }
  void SetTitle(const std::string& title) override { title_ = title; }
  void SetIcon(const std::vector<std::uint8_t>& png) override { icon_ = png; }
  void SetStyle(std::uint32_t style, std::uint32_t ex_style) override { style_ = style, ex_style_ = ex_style; }
  void SetFrameInsets(int left, int top, int right, int bottom) override;
  void SetCursor(Cursor cursor) override { cursor_ = cursor; }
  void SetTooltip(const std::string& text) override { tooltip_ = text; }
  void Invalidate(const Rect& area) override;
  int ScaleFactor() const override;
  bool IsComposited() const override;
  void SetTextInputActive(bool active) override { text_input_active_ = active; }
  void SetImeCursorRect(const Rect& caret) override { ime_rect_ = caret; }

  // --- test API ---
  // Paints the pending damage now (loops do it after every task).
  void PaintPending();
  // Saves the whole surface (shadow band included) as PNG; false on failure.
  bool SavePng(const std::string& path);
  // The pixel at a logical point of the surface as 0xAARRGGBB (not premultiplied),
  // after painting what is pending.
  std::uint32_t PixelAt(int x, int y);
  // The surface's pixels (device pixels, ARGB32); valid until the next resize.
  cairo_surface_t* image() const { return image_; }

  // Input as the window system would deliver it; ignored while insensitive. The
  // coordinates are surface coordinates.
  void MouseMove(int x, int y, unsigned modifiers = 0);
  void MouseDown(int x, int y, unsigned modifiers = 0, int click_count = 1);
  void MouseUp(int x, int y, unsigned modifiers = 0);
  void Click(int x, int y);
  void MouseLeave();
  void KeyDown(unsigned virtual_key, unsigned modifiers = 0);
  void KeyUp(unsigned virtual_key, unsigned modifiers = 0);
  void TypeText(const std::string& utf8);
  void Preedit(const std::string& utf8, int cursor);
  void RequestClose();
  void ChangeFocus(bool focused);

  int width() const { return width_; }
  int height() const { return height_; }
  const std::string& title() const { return title_; }
  bool sensitive() const { return sensitive_; }
  bool minimized() const { return minimized_; }
  int present_count() const { return presents_; }
  int center_count() const { return centers_; }
  int move_drag_count() const { return move_drags_; }
  std::uint32_t style() const { return style_; }
  std::uint32_t ex_style() const { return ex_style_; }
  const std::vector<std::uint8_t>& icon() const { return icon_; }
  Cursor cursor() const { return cursor_; }
  const std::string& tooltip() const { return tooltip_; }
  bool text_input_active() const { return text_input_active_; }
  const Rect& ime_rect() const { return ime_rect_; }
  Rect frame_insets() const { return insets_; }
  Surface* owner() const { return owner_; }
  // The areas passed to OnPaint so far, oldest first.
  const std::vector<Rect>& paints() const { return paints_; }
  void ClearPaints() { paints_.clear(); }

 private:
  friend class HeadlessHost;
  void Allocate();
  bool InFrame(int x, int y) const;

  HeadlessHost& host_;
  SurfaceClient& client_;
  Surface* owner_;
  cairo_surface_t* image_ = nullptr;  // owned
  int width_ = 1;
  int height_ = 1;
  std::optional<Rect> damage_;
  std::vector<Rect> paints_;
  std::string title_;
  std::uint32_t style_ = 0;
  std::uint32_t ex_style_ = 0;
  std::vector<std::uint8_t> icon_;
  bool visible_ = false;
  bool sensitive_ = true;
  bool minimized_ = false;
  bool text_input_active_ = false;
  int presents_ = 0;
  int centers_ = 0;
  int move_drags_ = 0;
  Cursor cursor_ = Cursor::kArrow;
  std::string tooltip_;
  Rect ime_rect_;
  Rect insets_;  // left, top, right, bottom in x, y, width, height
  bool pressed_ = false;
};

class HeadlessHost final : public Host {
 public:
  // The result RunLoop returns when it is stuck: no task, no scripted step, no timer,
  // and nothing posted from another thread within the grace period.
  static constexpr int kStuckLoop = -0x5717C4;

  HeadlessHost();
  ~HeadlessHost() override;

  // --- Host ---
  std::unique_ptr<Surface> CreateSurface(const SurfaceOptions& options, SurfaceClient& client) override;
  TimerId StartTimer(std::uint32_t period_ms, std::function<void()> tick) override;
  void StopTimer(TimerId timer) override;
  std::uint32_t MaxTimerPeriodMs() const override { return 0x7FFFFFFF; }
  std::uint64_t NowMs() const override { return now_ms_; }
  void PostTask(std::function<void()> task) override;
  // Runs until QuitLoop. When idle it runs, in this order: the next step queued with
  // QueueStep; else it moves the virtual clock to the next timer; else it waits for a
  // task from another thread (up to the grace period, 5 seconds) and then gives up
  // with kStuckLoop and a message on standard error, so a broken test fails instead
  // of hanging.
  int RunLoop() override;
  void QuitLoop(int result) override;
  // Runs pending tasks, then advances the virtual clock by `milliseconds`.
  bool Pump(std::uint32_t milliseconds) override;
  std::optional<std::string> ChooseFolder(const std::string& title, Surface* owner) override;
  std::string GetClipboardText() override { return clipboard_; }
  void SetClipboardText(const std::string& utf8) override { clipboard_ = utf8; }

  // --- test API ---
  // Runs posted tasks until none is left, painting damaged surfaces after each.
  void RunPending();
  // Moves the virtual clock forward, firing due timers in time order (each sees the
  // clock at its due time), with posted tasks run after each tick.
  void AdvanceClock(std::uint64_t milliseconds);
  // A step for a running loop to take when it is idle (a click in a modal dialog).
  void QueueStep(std::function<void()> step);
  // The answer of the next folder choosers (nothing: cancelled).
  void SetFolderAnswer(std::optional<std::string> answer) { folder_answer_ = std::move(answer); }
  const std::vector<std::string>& folder_titles() const { return folder_titles_; }
  void SetScaleFactor(int scale);
  int scale_factor() const { return scale_; }
  void SetComposited(bool composited) { composited_ = composited; }
  bool composited() const { return composited_; }
  std::size_t timer_count() const { return timers_.size(); }
  // Every live surface, in creation order; the last created is the newest window.
  const std::vector<HeadlessSurface*>& surfaces() const { return surfaces_; }
  int loop_depth() const { return static_cast<int>(loops_.size()); }
  void SetStuckGraceMs(int milliseconds) { stuck_grace_ms_ = milliseconds; }
  // How many loops gave up as stuck (kStuckLoop) so far.
  int stuck_count() const { return stuck_count_; }

 private:
  friend class HeadlessSurface;
  bool RunOneTask();
  void PaintAll();
  bool FireNextTimer(std::uint64_t limit);

  struct Timer {
    std::uint32_t period;
    std::uint64_t due;
    std::function<void()> tick;
  };
  struct Loop {
    bool quit = false;
    int result = 0;
  };

  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  std::deque<std::function<void()>> steps_;
  std::map<TimerId, Timer> timers_;
  TimerId next_timer_ = 1;
  std::uint64_t now_ms_ = 0;
  std::vector<Loop*> loops_;
  std::vector<HeadlessSurface*> surfaces_;
  std::optional<std::string> folder_answer_;
  std::vector<std::string> folder_titles_;
  std::string clipboard_;
  int scale_ = 1;
  bool composited_ = true;
  int stuck_grace_ms_ = 5000;
  int stuck_count_ = 0;
};

}  // namespace SkinUI::host
