// TimingHost: a host that passes everything to another host and notes when each
// surface finished its first paint, so a benchmark can time "window created to first
// painted frame" without touching the core. UI thread, as every host.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "skinui/host/host.h"

namespace SkinUI::bench {

class TimingHost final : public host::Host {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TimingHost(host::Host& inner) : inner_(inner) {}

  // When the last surface created finished its first paint; empty before that.
  std::optional<Clock::time_point> first_paint() const {
    if (clients_.empty()) return std::nullopt;
    return clients_.back()->first_paint;
  }
  // Paints of the last surface created.
  int paints() const { return clients_.empty() ? 0 : clients_.back()->paints; }
  // The largest damage (in logical pixels) painted on the last surface since the last
  // ResetLargestDamage.
  int largest_damage() const { return clients_.empty() ? 0 : clients_.back()->largest_damage; }
  void ResetLargestDamage() {
    if (!clients_.empty()) clients_.back()->largest_damage = 0;
  }

  std::unique_ptr<host::Surface> CreateSurface(const host::SurfaceOptions& options,
                                               host::SurfaceClient& client) override {
    clients_.push_back(std::make_unique<Client>(client));
    return inner_.CreateSurface(options, *clients_.back());
  }
  host::TimerId StartTimer(std::uint32_t period_ms, std::function<void()> tick) override {
    return inner_.StartTimer(period_ms, std::move(tick));
  }
  void StopTimer(host::TimerId timer) override { inner_.StopTimer(timer); }
  std::uint32_t MaxTimerPeriodMs() const override { return inner_.MaxTimerPeriodMs(); }
  std::uint64_t NowMs() const override { return inner_.NowMs(); }
  void PostTask(std::function<void()> task) override { inner_.PostTask(std::move(task)); }
  int RunLoop() override { return inner_.RunLoop(); }
  void QuitLoop(int result) override { inner_.QuitLoop(result); }
  bool Pump(std::uint32_t milliseconds) override { return inner_.Pump(milliseconds); }
  std::optional<std::string> ChooseFolder(const std::string& title, host::Surface* owner) override {
    return inner_.ChooseFolder(title, owner);
  }
  std::string GetClipboardText() override { return inner_.GetClipboardText(); }
  void SetClipboardText(const std::string& utf8) override { inner_.SetClipboardText(utf8); }

 private:
  // Forwards every callback to the core's client; notes the paints. Kept for the
  // host's life, since a surface may outlive the run that made it.
  class Client final : public host::SurfaceClient {
   public:
    explicit Client(host::SurfaceClient& inner) : inner_(inner) {}
    void OnPaint(cairo_t* cr, const host::Rect& damage) override {
      inner_.OnPaint(cr, damage);
      ++paints;
      largest_damage = std::max(largest_damage, damage.width * damage.height);
      if (!first_paint) first_paint = Clock::now();
    }
    void OnMouseMove(int x, int y, unsigned m) override { inner_.OnMouseMove(x, y, m); }
    void OnMouseDown(host::MouseButton b, int x, int y, unsigned m, int c) override {
      inner_.OnMouseDown(b, x, y, m, c);
    }
    void OnMouseUp(host::MouseButton b, int x, int y, unsigned m) override { inner_.OnMouseUp(b, x, y, m); }
    void OnMouseLeave() override { inner_.OnMouseLeave(); }
    void OnScroll(int x, int y, double dx, double dy) override { inner_.OnScroll(x, y, dx, dy); }
    void OnKeyDown(unsigned k, unsigned m) override { inner_.OnKeyDown(k, m); }
    void OnKeyUp(unsigned k, unsigned m) override { inner_.OnKeyUp(k, m); }
    void OnTextInput(const std::string& t) override { inner_.OnTextInput(t); }
    void OnPreedit(const std::string& t, int c) override { inner_.OnPreedit(t, c); }
    void OnFocusChanged(bool f) override { inner_.OnFocusChanged(f); }
    void OnCloseRequest() override { inner_.OnCloseRequest(); }
    void OnScaleChanged(int s) override { inner_.OnScaleChanged(s); }

    std::optional<Clock::time_point> first_paint;
    int paints = 0;
    int largest_damage = 0;

   private:
    host::SurfaceClient& inner_;
  };

  host::Host& inner_;
  std::vector<std::unique_ptr<Client>> clients_;
};

}  // namespace SkinUI::bench
