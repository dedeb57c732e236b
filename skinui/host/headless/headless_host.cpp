/*
 * Stands in for a windowing system in memory: surfaces render into cairo image buffers, time is a
 * counter moved only by the host, and tests feed input by calling the surface's mouse and key
 * methods. Each HeadlessSurface registers itself in the host's surfaces_ list, collects
 * invalidated areas into one bounding rectangle and paints it when the host calls PaintPending.
 * The host runs posted tasks (the only part guarded by a mutex), queued steps and timers,
 * repainting after each task. RunLoop nests through the loops_ stack, so QuitLoop always ends the
 * innermost loop, and a loop with nothing left to do ends itself as stuck.
 */
#include "skinui/host/headless/headless_host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace SkinUI::host {

HeadlessSurface::HeadlessSurface(HeadlessHost& host, const SurfaceOptions& options, SurfaceClient& client)
    : host_(host),
      client_(client),
      owner_(options.owner),
      width_(std::max(1, options.width)),
      height_(std::max(1, options.height)),
      title_(options.title),
      style_(options.style),
      ex_style_(options.ex_style),
      icon_(options.icon_png) {
  // Allocate marks the whole surface damaged, so the first paint covers everything; registering
  // makes PaintAll and SetScaleFactor reach the surface.
  Allocate();
  host_.surfaces_.push_back(this);
  if (options.style & style::kVisible) Show(true);
}

HeadlessSurface::~HeadlessSurface() {
  host_.surfaces_.erase(std::find(host_.surfaces_.begin(), host_.surfaces_.end(), this));
  cairo_surface_destroy(image_);
}

void HeadlessSurface::Allocate() {
  if (image_) cairo_surface_destroy(image_);
  int scale = host_.scale_;
  // The buffer is in device pixels and the device scale lets clients draw in logical units: a 240
  // by 160 surface at scale 2 gets a 480 by 320 image. Old contents are dropped, hence full
  // damage.
  image_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_ * scale, height_ * scale);
  cairo_surface_set_device_scale(image_, scale, scale);
  damage_ = Rect{0, 0, width_, height_};
}

void HeadlessSurface::Show(bool visible) {
  visible_ = visible;
  if (visible) minimized_ = false;
}

void HeadlessSurface::Present() {
  ++presents_;
  visible_ = true;
  minimized_ = false;
}

void HeadlessSurface::Resize(int width, int height) {
  width_ = std::max(1, width);
  height_ = std::max(1, height);
  Allocate();
}

void HeadlessSurface::CenterOnScreen() { ++centers_; }

void HeadlessSurface::SetFrameInsets(int left, int top, int right, int bottom) { insets_ = {left, top, right, bottom}; }

// Clips to the surface, ignores empty results, then grows the damage to the bounding box. Example:
// damage {0,0,10,10} plus area {20,5,5,5} becomes {0,0,25,10}; area {-5,0,10,10} clips to
// {0,0,5,10}.
void HeadlessSurface::Invalidate(const Rect& area) {
  int left = std::max(0, area.x), top = std::max(0, area.y);
  int right = std::min(width_, area.x + area.width), bottom = std::min(height_, area.y + area.height);
  if (right <= left || bottom <= top) return;
  if (!damage_) {
    damage_ = Rect{left, top, right - left, bottom - top};
    return;
  }
  int new_left = std::min(damage_->x, left), new_top = std::min(damage_->y, top);
  int new_right = std::max(damage_->x + damage_->width, right);
  int new_bottom = std::max(damage_->y + damage_->height, bottom);
  damage_ = Rect{new_left, new_top, new_right - new_left, new_bottom - new_top};
}

int HeadlessSurface::ScaleFactor() const { return host_.scale_; }
bool HeadlessSurface::IsComposited() const { return host_.composited_; }

void HeadlessSurface::PaintPending() {
  if (!damage_) return;
  Rect damage = *damage_;
  // Cleared before OnPaint, so invalidations made during the paint collect for the next pass
  // instead of being lost.
  damage_.reset();
  cairo_t* cr = cairo_create(image_);
  cairo_rectangle(cr, damage.x, damage.y, damage.width, damage.height);
  cairo_clip(cr);
  // The damaged area is cleared to transparent first so the client paints over nothing left from
  // earlier frames.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  paints_.push_back(damage);
  client_.OnPaint(cr, damage);
  cairo_destroy(cr);
  // Flushed so SavePng and PixelAt read finished data.
  cairo_surface_flush(image_);
}

bool HeadlessSurface::SavePng(const std::string& path) {
  PaintPending();
  return cairo_surface_write_to_png(image_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

std::uint32_t HeadlessSurface::PixelAt(int x, int y) {
  PaintPending();
  int scale = host_.scale_;
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  const unsigned char* data = cairo_image_surface_get_data(image_);
  int stride = cairo_image_surface_get_stride(image_);
  std::uint32_t pixel =
      *reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y * scale) * stride + x * scale * 4);
  std::uint32_t alpha = pixel >> 24;
  if (alpha == 0) return 0;
  // Cairo stores premultiplied colour; this divides by alpha with rounding. Example: alpha 128 and
  // stored red 64 give (64*255+64)/128 = 128.
  auto channel = [&](int shift) { return ((((pixel >> shift) & 0xFF) * 255 + alpha / 2) / alpha) & 0xFF; };
  return (alpha << 24) | (channel(16) << 16) | (channel(8) << 8) | channel(0);
}

bool HeadlessSurface::InFrame(int x, int y) const {
  // insets_ holds left, top, right and bottom in x, y, width and height. Example: width 240 with
  // left and right insets of 4 accepts x from 4 to 235.
  return x >= insets_.x && y >= insets_.y && x < width_ - insets_.width && y < height_ - insets_.height;
}

void HeadlessSurface::MouseMove(int x, int y, unsigned modifiers) {
  if (!sensitive_) return;
  // While a press is held, moves outside the frame still reach the client, as during a drag.
  if (!pressed_ && !InFrame(x, y)) {
    client_.OnMouseLeave();
    return;
  }
  client_.OnMouseMove(x, y, modifiers);
}

void HeadlessSurface::MouseDown(int x, int y, unsigned modifiers, int click_count) {
  // A press outside the frame is dropped and leaves pressed_ unset, so the matching MouseUp is
  // dropped too.
  if (!sensitive_ || !InFrame(x, y)) return;
  pressed_ = true;
  client_.OnMouseDown(MouseButton::kLeft, x, y, modifiers, click_count);
}

void HeadlessSurface::MouseUp(int x, int y, unsigned modifiers) {
  if (!sensitive_ || !pressed_) return;
  pressed_ = false;
  client_.OnMouseUp(MouseButton::kLeft, x, y, modifiers);
}

void HeadlessSurface::Click(int x, int y) {
  MouseMove(x, y);
  MouseDown(x, y);
  MouseUp(x, y);
}

void HeadlessSurface::MouseLeave() {
  if (sensitive_) client_.OnMouseLeave();
}

void HeadlessSurface::KeyDown(unsigned virtual_key, unsigned modifiers) {
  if (sensitive_) client_.OnKeyDown(virtual_key, modifiers);
}

void HeadlessSurface::KeyUp(unsigned virtual_key, unsigned modifiers) {
  if (sensitive_) client_.OnKeyUp(virtual_key, modifiers);
}

void HeadlessSurface::TypeText(const std::string& utf8) {
  if (sensitive_) client_.OnTextInput(utf8);
}

void HeadlessSurface::Preedit(const std::string& utf8, int cursor) {
  if (sensitive_) client_.OnPreedit(utf8, cursor);
}

// Close and focus changes are delivered even when sensitive_ is false.
void HeadlessSurface::RequestClose() { client_.OnCloseRequest(); }

void HeadlessSurface::ChangeFocus(bool focused) { client_.OnFocusChanged(focused); }

HeadlessHost::HeadlessHost() = default;

HeadlessHost::~HeadlessHost() {
  // Pending tasks may hold surfaces whose destruction was deferred; they leave while
  // the host's lists still exist.
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    // Swapped under the lock and cleared outside it, so the captured objects are destroyed without
    // mutex_ held.
    tasks.swap(tasks_);
  }
  tasks.clear();
}

std::unique_ptr<Surface> HeadlessHost::CreateSurface(const SurfaceOptions& options, SurfaceClient& client) {
  return std::make_unique<HeadlessSurface>(*this, options, client);
}

TimerId HeadlessHost::StartTimer(std::uint32_t period_ms, std::function<void()> tick) {
  // Example: a period of 0 becomes 1 ms, so a timer cannot fire again and again at one instant.
  // The first tick is due one period from now.
  period_ms = std::clamp<std::uint32_t>(period_ms, 1, MaxTimerPeriodMs());
  TimerId id = next_timer_++;
  timers_[id] = Timer{period_ms, now_ms_ + period_ms, std::move(tick)};
  return id;
}

void HeadlessHost::StopTimer(TimerId timer) { timers_.erase(timer); }

void HeadlessHost::PostTask(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    // The mutex guards only tasks_, which other threads may post into; notify wakes RunLoop's
    // wait.
    tasks_.push_back(std::move(task));
  }
  posted_.notify_one();
}

bool HeadlessHost::RunOneTask() {
  std::function<void()> task;
  {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) return false;
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  // Runs outside the lock so the task can post further tasks.
  task();
  return true;
}

void HeadlessHost::PaintAll() {
  // A paint may destroy nothing, but copy anyway: the list is the host's own.
  std::vector<HeadlessSurface*> surfaces = surfaces_;
  for (HeadlessSurface* surface : surfaces) surface->PaintPending();
}

void HeadlessHost::RunPending() {
  while (RunOneTask()) PaintAll();
  PaintAll();
}

bool HeadlessHost::FireNextTimer(std::uint64_t limit) {
  auto next = std::min_element(timers_.begin(), timers_.end(),
                               [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
  if (next == timers_.end() || next->second.due > limit) return false;
  // The clock jumps to the due time before the tick, and the next due time is set first. Example:
  // period 16 from time 0 fires at 16, 32 and 48 within AdvanceClock(50), which then leaves the
  // clock at 50 and the next tick due at 64.
  now_ms_ = next->second.due;
  next->second.due += next->second.period;
  std::function<void()> tick = next->second.tick;  // the tick may stop its own timer
  tick();
  return true;
}

void HeadlessHost::AdvanceClock(std::uint64_t milliseconds) {
  std::uint64_t target = now_ms_ + milliseconds;
  // Pending tasks run before the first timer, between timers and after the last, each followed by
  // a paint.
  RunPending();
  while (FireNextTimer(target)) RunPending();
  now_ms_ = target;
  RunPending();
}

void HeadlessHost::QueueStep(std::function<void()> step) { steps_.push_back(std::move(step)); }

int HeadlessHost::RunLoop() {
  Loop loop;
  loops_.push_back(&loop);
  // Timer ticks taken while idle, since the last step or task: a loop whose only
  // activity is a repeating timer never ends by itself.
  int idle_ticks = 0;
  constexpr int kMaxIdleTicks = 100000;
  // Each pass takes, in order, one task, then one queued step, then the earliest timer, which
  // jumps the clock without real waiting; only when all are empty does it wait for another thread
  // to post.
  while (!loop.quit) {
    if (RunOneTask()) {
      PaintAll();
      idle_ticks = 0;
      continue;
    }
    PaintAll();
    // A paint may quit the loop.
    if (loop.quit) break;
    if (!steps_.empty()) {
      std::function<void()> step = std::move(steps_.front());
      steps_.pop_front();
      step();
      idle_ticks = 0;
      continue;
    }
    if (!timers_.empty() && idle_ticks < kMaxIdleTicks) {
      FireNextTimer(UINT64_MAX);
      ++idle_ticks;
      continue;
    }
    std::unique_lock lock(mutex_);
    if (posted_.wait_for(lock, std::chrono::milliseconds(stuck_grace_ms_), [this] { return !tasks_.empty(); })) {
      continue;
    }
    // No task arrived within stuck_grace_ms_: the loop returns kStuckLoop and stuck_count_ records
    // it.
    std::fputs("HeadlessHost: the loop has nothing left to do and nobody quit it\n", stderr);
    loop.result = kStuckLoop;
    ++stuck_count_;
    break;
  }
  loops_.pop_back();
  return loop.result;
}

void HeadlessHost::QuitLoop(int result) {
  // With no loop running the request is dropped.
  if (loops_.empty()) return;
  loops_.back()->quit = true;
  loops_.back()->result = result;
}

bool HeadlessHost::Pump(std::uint32_t milliseconds) {
  // The loop is captured before the pump, so the result reports whether that loop was quit during
  // it.
  Loop* enclosing = loops_.empty() ? nullptr : loops_.back();
  AdvanceClock(milliseconds);
  return !(enclosing && enclosing->quit);
}

std::optional<std::string> HeadlessHost::ChooseFolder(const std::string& title, Surface*) {
  folder_titles_.push_back(title);
  // Records each title and gives the same preset answer every time.
  return folder_answer_;
}

void HeadlessHost::SetScaleFactor(int scale) {
  scale_ = std::max(1, scale);
  for (HeadlessSurface* surface : surfaces_) {
    // Reallocation damages every surface fully, so each repaints at the new scale.
    surface->Allocate();
    surface->client_.OnScaleChanged(scale_);
  }
}

}  // namespace SkinUI::host
