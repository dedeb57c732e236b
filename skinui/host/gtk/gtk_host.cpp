#include "skinui/host/gtk/gtk_host.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "skinui/host/gtk/gtk_objects.h"
#include "skinui/host/gtk/gtk_surface.h"

namespace SkinUI::host {
namespace gtk {
namespace {

// The tasks posted from any thread, shared with the idle source that runs them so
// that a source dispatched after the host is gone finds nothing to touch.
//
// The source may recurse: a task that opens a modal window runs a nested loop from
// inside the dispatch, and tasks posted meanwhile must run in that loop. Every
// dispatch takes tasks from the front of the one queue, so order holds across levels.
struct TaskQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  GSource* source = nullptr;  // the attached idle source while one is pending; owned ref
  bool closed = false;        // the host is gone: nothing more is scheduled

  ~TaskQueue() {
    if (source != nullptr) g_source_unref(source);
  }
};

struct TaskSourceData {
  std::shared_ptr<TaskQueue> queue;
  GSource* source = nullptr;  // the source this data belongs to (not owned)
};

gboolean RunPostedTasks(gpointer data) {
  auto& self = *static_cast<TaskSourceData*>(data);
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(self.queue->mutex);
      if (self.queue->tasks.empty() || self.queue->closed) {
        // A nested dispatch may already have retired this source and a later post
        // may have attached another; only the current one is forgotten here.
        if (self.queue->source == self.source) {
          g_source_unref(self.queue->source);
          self.queue->source = nullptr;
        }
        return G_SOURCE_REMOVE;
      }
      task = std::move(self.queue->tasks.front());
      self.queue->tasks.pop_front();
    }
    task();
  }
}

void DeleteTaskSourceData(gpointer data) { delete static_cast<TaskSourceData*>(data); }

// One running nested loop.
struct Loop {
  MainLoopPtr loop;
  int result = 0;
  bool quit = false;
};

class GtkHost final : public Host {
 public:
  GtkHost() : tasks_(std::make_shared<TaskQueue>()) {}

  ~GtkHost() override {
    for (const auto& [id, timer] : timers_) g_source_remove(timer.source);
    std::lock_guard lock(tasks_->mutex);
    tasks_->closed = true;
    tasks_->tasks.clear();
    if (tasks_->source != nullptr) g_source_destroy(tasks_->source);
  }

  std::unique_ptr<Surface> CreateSurface(const SurfaceOptions& options, SurfaceClient& client) override {
    return std::make_unique<GtkSurface>(options, client);
  }

  TimerId StartTimer(std::uint32_t period_ms, std::function<void()> tick) override {
    const TimerId id = next_timer_++;
    auto* record = new TimerRecord{id, std::move(tick)};
    const guint period = std::clamp<std::uint32_t>(period_ms, 1, MaxTimerPeriodMs());
    const guint source =
        g_timeout_add_full(G_PRIORITY_DEFAULT, period, &GtkHost::OnTimer, record, &GtkHost::DeleteTimerRecord);
    timers_[id] = Timer{source};
    return id;
  }

  void StopTimer(TimerId timer) override {
    const auto found = timers_.find(timer);
    if (found == timers_.end()) return;
    const guint source = found->second.source;
    timers_.erase(found);
    // GLib keeps the callback data alive until a running tick returns, so a timer
    // may stop itself.
    g_source_remove(source);
  }

  // The longest period Windows accepts (USER_TIMER_MAXIMUM), about 24.8 days; GLib
  // itself would take more.
  std::uint32_t MaxTimerPeriodMs() const override { return 0x7FFFFFFF; }

  std::uint64_t NowMs() const override { return static_cast<std::uint64_t>(g_get_monotonic_time() / 1000); }

  void PostTask(std::function<void()> task) override {
    std::lock_guard lock(tasks_->mutex);
    if (tasks_->closed) return;
    tasks_->tasks.push_back(std::move(task));
    if (tasks_->source != nullptr) return;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_can_recurse(source, TRUE);
    g_source_set_callback(source, &RunPostedTasks, new TaskSourceData{tasks_, source}, &DeleteTaskSourceData);
    tasks_->source = source;  // keeps the reference g_idle_source_new gave us
    // Attaching is thread-safe and wakes the context when it sleeps in poll.
    g_source_attach(source, nullptr);
  }

  int RunLoop() override {
    loops_.push_back(std::make_unique<Loop>());
    Loop& loop = *loops_.back();
    loop.loop.reset(g_main_loop_new(nullptr, FALSE));
    g_main_loop_run(loop.loop.get());
    const int result = loop.result;
    loops_.pop_back();
    return result;
  }

  void QuitLoop(int result) override {
    // The innermost loop that has not been asked to end yet.
    for (auto it = loops_.rbegin(); it != loops_.rend(); ++it) {
      if ((*it)->quit) continue;
      (*it)->quit = true;
      (*it)->result = result;
      g_main_loop_quit((*it)->loop.get());
      return;
    }
  }

  bool Pump(std::uint32_t milliseconds) override {
    Loop* enclosing = loops_.empty() ? nullptr : loops_.back().get();
    auto quit_requested = [enclosing] { return enclosing != nullptr && enclosing->quit; };
    GMainContext* context = g_main_context_default();
    const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(milliseconds) * 1000;
    for (;;) {
      while (g_main_context_pending(context) && !quit_requested()) g_main_context_iteration(context, FALSE);
      if (quit_requested()) return false;
      const gint64 remaining_us = deadline - g_get_monotonic_time();
      if (remaining_us <= 0) return true;
      // Sleeps until something happens or the time is up.
      const guint wake = g_timeout_add_full(
          G_PRIORITY_DEFAULT, static_cast<guint>((remaining_us + 999) / 1000), [](gpointer) { return G_SOURCE_REMOVE; },
          nullptr, nullptr);
      g_main_context_iteration(context, TRUE);
      if (GSource* pending = g_main_context_find_source_by_id(context, wake); pending != nullptr) {
        g_source_destroy(pending);
      }
    }
  }

  std::optional<std::string> ChooseFolder(const std::string& title, Surface* owner) override {
    GtkWindow* parent = owner != nullptr ? static_cast<GtkSurface*>(owner)->window() : nullptr;
    ObjectRef<GtkFileChooserNative> chooser(
        gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser.get()), TRUE);
    const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser.get()));
    if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
    const GlibText path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser.get())));
    if (!path) return std::nullopt;  // a location with no local path (a remote share)
    return std::string(path.get());
  }

  std::string GetClipboardText() override {
    const GlibText text(gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)));
    return text ? std::string(text.get()) : std::string();
  }

  void SetClipboardText(const std::string& utf8) override {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, utf8.c_str(), static_cast<gint>(utf8.size()));
    // Leaves the text with a clipboard manager, where one runs, for after we exit.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  }

 private:
  struct TimerRecord {
    TimerId id;
    std::function<void()> tick;
  };
  struct Timer {
    guint source = 0;
  };

  static gboolean OnTimer(gpointer data) {
    auto& record = *static_cast<TimerRecord*>(data);
    record.tick();
    return G_SOURCE_CONTINUE;  // StopTimer removes the source
  }
  static void DeleteTimerRecord(gpointer data) { delete static_cast<TimerRecord*>(data); }

  std::map<TimerId, Timer> timers_;
  TimerId next_timer_ = 1;
  std::shared_ptr<TaskQueue> tasks_;
  std::vector<std::unique_ptr<Loop>> loops_;
};

}  // namespace
}  // namespace gtk

std::unique_ptr<Host> CreateGtkHost(std::string* error) {
  if (!gtk_init_check(nullptr, nullptr)) {
    if (error != nullptr) {
      const char* display = g_getenv("WAYLAND_DISPLAY");
      if (display == nullptr) display = g_getenv("DISPLAY");
      *error = std::string("cannot open the display ") + (display != nullptr ? display : "(none set)");
    }
    return nullptr;
  }
  return std::make_unique<gtk::GtkHost>();
}

}  // namespace SkinUI::host
