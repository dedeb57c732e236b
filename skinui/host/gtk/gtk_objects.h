// RAII owners for the GLib and GTK handles of the GTK host.
#pragma once

#include <gtk/gtk.h>

#include <memory>

namespace SkinUI::host::gtk {

// One strong reference to a GObject, dropped on destruction. Moving leaves the source
// empty.
template <typename T>
class ObjectRef {
 public:
  ObjectRef() = default;
  // Adopts a reference the caller already holds (a "transfer full" result).
  explicit ObjectRef(T* adopted) : object_(adopted) {}
  ~ObjectRef() { reset(); }
  ObjectRef(const ObjectRef&) = delete;
  ObjectRef& operator=(const ObjectRef&) = delete;
  ObjectRef(ObjectRef&& other) noexcept : object_(other.release()) {}
  ObjectRef& operator=(ObjectRef&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  T* release() {
    T* object = object_;
    object_ = nullptr;
    return object;
  }
  void reset(T* adopted = nullptr) {
    if (object_ != nullptr) g_object_unref(object_);
    object_ = adopted;
  }

 private:
  T* object_ = nullptr;
};

// A string that GLib allocated (g_free on destruction).
struct GFreeDeleter {
  void operator()(gchar* text) const { g_free(text); }
};
using GlibText = std::unique_ptr<gchar, GFreeDeleter>;

struct MainLoopDeleter {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
using MainLoopPtr = std::unique_ptr<GMainLoop, MainLoopDeleter>;

struct RegionDeleter {
  void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
};
using RegionPtr = std::unique_ptr<cairo_region_t, RegionDeleter>;

}  // namespace SkinUI::host::gtk
