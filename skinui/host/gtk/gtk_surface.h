// GtkSurface: one toolkit surface as an undecorated top-level GtkWindow. Internal to
// the GTK host; UI thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <string>
#include <vector>

#include "skinui/host/gtk/gtk_objects.h"
#include "skinui/host/host.h"

namespace SkinUI::host::gtk {

class GtkSurface final : public Surface {
 public:
  GtkSurface(const SurfaceOptions& options, SurfaceClient& client);
  // Disconnects every handler first, so no callback reaches the client while the
  // window goes away.
  ~GtkSurface() override;

  void Show(bool visible) override;
  bool IsVisible() const override;
  void Present() override;
  void Minimize() override;
  void Resize(int width, int height) override;
  void CenterOnScreen() override;
  void BeginMoveDrag() override;
  void SetSensitive(bool sensitive) override;
  void SetTitle(const std::string& title) override;
  void SetIcon(const std::vector<std::uint8_t>& png) override;
  void SetStyle(std::uint32_t style, std::uint32_t ex_style) override;
  void SetFrameInsets(int left, int top, int right, int bottom) override;
  void SetCursor(Cursor cursor) override;
  void SetTooltip(const std::string& text) override;
  void Invalidate(const Rect& area) override;
  int ScaleFactor() const override;
  bool IsComposited() const override;
  void SetTextInputActive(bool active) override;
  void SetImeCursorRect(const Rect& caret) override;

  GtkWindow* window() const { return GTK_WINDOW(window_); }

 private:
  // The last press, kept for BeginMoveDrag (which must name the press it continues)
  // and to count double clicks.
  struct Press {
    guint button = 0;
    double root_x = 0;
    double root_y = 0;
    double x = 0;
    double y = 0;
    guint32 time = 0;
    int click_count = 0;
  };

  void ApplyInputShape();
  int CountClicks(const GdkEventButton& event);

  static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self);
  static gboolean OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean OnButtonRelease(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer self);
  static gboolean OnLeave(GtkWidget* widget, GdkEventCrossing* event, gpointer self);
  static gboolean OnScrollEvent(GtkWidget* widget, GdkEventScroll* event, gpointer self);
  static gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static gboolean OnKeyRelease(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static gboolean OnFocusIn(GtkWidget* widget, GdkEventFocus* event, gpointer self);
  static gboolean OnFocusOut(GtkWidget* widget, GdkEventFocus* event, gpointer self);
  static gboolean OnDelete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void OnScaleNotify(GObject* object, GParamSpec* spec, gpointer self);
  static void OnCommit(GtkIMContext* context, const gchar* text, gpointer self);
  static void OnPreeditChanged(GtkIMContext* context, gpointer self);
  static void OnPreeditEnd(GtkIMContext* context, gpointer self);

  SurfaceClient& client_;
  // The top-level window; GTK keeps it alive in its list of top-levels until
  // gtk_widget_destroy, which the destructor calls.
  GtkWidget* window_ = nullptr;
  ObjectRef<GtkIMContext> input_method_;
  bool rgba_ = false;
  bool sensitive_ = true;
  bool text_input_active_ = false;
  bool focused_ = false;
  int width_ = 0;
  int height_ = 0;
  int inset_left_ = 0;
  int inset_top_ = 0;
  int inset_right_ = 0;
  int inset_bottom_ = 0;
  Press press_;
  Press last_press_;
};

}  // namespace SkinUI::host::gtk
