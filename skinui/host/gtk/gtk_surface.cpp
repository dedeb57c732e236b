/*
 * Turns one undecorated top-level GtkWindow into a toolkit surface: GTK signals become calls on
 * the SurfaceClient, and client requests become GTK calls. The constructor configures the window,
 * picks an RGBA visual when a compositor runs, connects every handler with `this` as user data,
 * realizes the widget and attaches an input-method context; the destructor disconnects by that
 * same data before destroying anything. Button presses are stored in `press_` and `last_press_`,
 * which feed double-click counting, release pairing and BeginMoveDrag. Key presses pass through
 * the input method first (only while text input is active), then become typed text, and otherwise
 * become virtual keys. The frame insets drive three things: the shadow width given to the window
 * manager, the input shape and the centring arithmetic.
 */
#include "skinui/host/gtk/gtk_surface.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace SkinUI::host::gtk {
namespace {

// Only Shift, Control and Mod1 (treated as Alt) are reported; every other state bit is dropped.
unsigned Modifiers(guint state) {
  unsigned modifiers = 0;
  if ((state & GDK_SHIFT_MASK) != 0) modifiers |= modifier::kShift;
  if ((state & GDK_CONTROL_MASK) != 0) modifiers |= modifier::kControl;
  if ((state & GDK_MOD1_MASK) != 0) modifiers |= modifier::kAlt;
  return modifiers;
}

// The Windows virtual key of a GDK key value; 0 for keys the core does not know.
unsigned VirtualKey(guint keyval) {
  // Letters are folded to upper case first, so both a and A give 'A'. Main-row and keypad digits
  // both give '0'..'9', and F1..F12 map onto 0x70..0x7B (F5 gives 0x74).
  const guint upper = gdk_keyval_to_upper(keyval);
  if (upper >= GDK_KEY_A && upper <= GDK_KEY_Z) return 'A' + (upper - GDK_KEY_A);
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return '0' + (keyval - GDK_KEY_0);
  if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return '0' + (keyval - GDK_KEY_KP_0);
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) return 0x70 + (keyval - GDK_KEY_F1);
  // Keypad and ISO variants collapse onto the same key constants; every other keyval gives 0,
  // which callers treat as "no key event".
  switch (keyval) {
    case GDK_KEY_BackSpace: return key::kBack;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_KP_Tab: return key::kTab;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: return key::kReturn;
    case GDK_KEY_Escape: return key::kEscape;
    case GDK_KEY_space:
    case GDK_KEY_KP_Space: return key::kSpace;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up: return key::kPrior;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down: return key::kNext;
    case GDK_KEY_End:
    case GDK_KEY_KP_End: return key::kEnd;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home: return key::kHome;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left: return key::kLeft;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up: return key::kUp;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right: return key::kRight;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down: return key::kDown;
    case GDK_KEY_Insert:
    case GDK_KEY_KP_Insert: return key::kInsert;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete: return key::kDelete;
    default: return 0;
  }
}

// The text a key types by itself: a printable character when neither Control nor Alt
// is held. Control characters (Return, Tab, Backspace, Escape) are keys, not text.
std::string TypedText(const GdkEventKey& event) {
  // With Control or Alt held the key is a shortcut and types nothing. Shift alone still types,
  // since the keyval is already the shifted one.
  if ((event.state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0) return {};
  const gunichar character = gdk_keyval_to_unicode(event.keyval);
  // A keyval with no Unicode equivalent yields 0 and is caught by the < 0x20 test, together with
  // the other C0 controls and DEL.
  if (character < 0x20 || character == 0x7F || !g_unichar_validate(character)) return {};
  // g_unichar_to_utf8 writes at most 6 bytes, so 8 leaves room. The length it returns is used
  // because the buffer is not relied on as a terminated string.
  char utf8[8] = {};
  const gint length = g_unichar_to_utf8(character, utf8);
  return std::string(utf8, static_cast<std::size_t>(length));
}

// Button 1 and anything unexpected map to Left. Callers only pass buttons that already passed
// KnownButton, directly or through the `press_` match.
MouseButton ButtonOf(guint button) {
  switch (button) {
    case 2: return MouseButton::kMiddle;
    case 3: return MouseButton::kRight;
    default: return MouseButton::kLeft;
  }
}

// Only the three standard buttons are reported; presses of higher-numbered buttons are ignored.
bool KnownButton(guint button) { return button >= 1 && button <= 3; }

// The handler is cast to GCallback, so its parameter list must match what the signal actually
// emits; the compiler cannot check this.
template <typename Handler>
void Connect(gpointer instance, const char* signal, Handler handler, gpointer data) {
  g_signal_connect(instance, signal, reinterpret_cast<GCallback>(handler), data);
}

}  // namespace

// Sizes are clamped to at least 1 pixel. The visual must be chosen before the widget is realized
// below, which is why realization comes after it.
GtkSurface::GtkSurface(const SurfaceOptions& options, SurfaceClient& client)
    : client_(client), width_(std::max(options.width, 1)), height_(std::max(options.height, 1)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  // With no decorations and app-paintable set, GTK draws no frame or background; every pixel comes
  // from OnDraw.
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, FALSE);
  gtk_widget_set_app_paintable(window_, TRUE);
  gtk_widget_set_size_request(window_, width_, height_);
  gtk_window_set_default_size(window, width_, height_);
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_position(window, GTK_WIN_POS_NONE);

  // An RGBA visual only helps when a compositor blends it; without one the
  // transparent pixels would show as black, and the core paints no shadow then.
  GdkScreen* screen = gtk_widget_get_screen(window_);
  // `rgba_` becomes true only when a compositor runs and the screen offers an RGBA visual.
  // Otherwise the default opaque visual stays.
  if (gdk_screen_is_composited(screen)) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen); visual != nullptr) {
      gtk_widget_set_visual(window_, visual);
      rgba_ = true;
    }
  }

  // The owner must be a GtkSurface from this host. Being transient keeps this window above its
  // owner, and CenterOnScreen uses it to pick the monitor.
  if (options.owner != nullptr) {
    gtk_window_set_transient_for(window, static_cast<GtkSurface*>(options.owner)->window());
  }

  // Without these masks GDK would not deliver the matching signals connected below.
  gtk_widget_add_events(window_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                     GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK);
  // Every handler receives `this` as its data; the destructor relies on this to disconnect them
  // all in one call per instance.
  Connect(window_, "draw", &GtkSurface::OnDraw, this);
  Connect(window_, "button-press-event", &GtkSurface::OnButtonPress, this);
  Connect(window_, "button-release-event", &GtkSurface::OnButtonRelease, this);
  Connect(window_, "motion-notify-event", &GtkSurface::OnMotion, this);
  Connect(window_, "leave-notify-event", &GtkSurface::OnLeave, this);
  Connect(window_, "scroll-event", &GtkSurface::OnScrollEvent, this);
  Connect(window_, "key-press-event", &GtkSurface::OnKeyPress, this);
  Connect(window_, "key-release-event", &GtkSurface::OnKeyRelease, this);
  Connect(window_, "focus-in-event", &GtkSurface::OnFocusIn, this);
  Connect(window_, "focus-out-event", &GtkSurface::OnFocusOut, this);
  Connect(window_, "delete-event", &GtkSurface::OnDelete, this);
  Connect(window_, "notify::scale-factor", &GtkSurface::OnScaleNotify, this);

  // The input method needs the GdkWindow, so the widget is realized now rather than
  // at the first show.
  gtk_widget_realize(window_);
  // The multicontext picks the input method from the user's settings. With preedit enabled,
  // composition text arrives through the preedit signals and the client draws it.
  input_method_.reset(gtk_im_multicontext_new());
  gtk_im_context_set_client_window(input_method_.get(), gtk_widget_get_window(window_));
  gtk_im_context_set_use_preedit(input_method_.get(), TRUE);
  Connect(input_method_.get(), "commit", &GtkSurface::OnCommit, this);
  Connect(input_method_.get(), "preedit-changed", &GtkSurface::OnPreeditChanged, this);
  Connect(input_method_.get(), "preedit-end", &GtkSurface::OnPreeditEnd, this);

  // Icon and style go through the same setters used at run time, so both paths behave alike.
  SetIcon(options.icon_png);
  SetStyle(options.style, options.ex_style);
  // The window is shown only when the style asks for it; otherwise it waits, hidden, for
  // Show(true).
  if ((options.style & style::kVisible) != 0) Show(true);
}

GtkSurface::~GtkSurface() {
  // Handlers are cut before destruction, so the focus-out and other signals emitted while the
  // window goes away never reach the client. The input method loses its client window before its
  // last reference is dropped.
  g_signal_handlers_disconnect_by_data(input_method_.get(), this);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_im_context_set_client_window(input_method_.get(), nullptr);
  input_method_.reset();
  gtk_widget_destroy(window_);
}

void GtkSurface::Show(bool visible) {
  if (visible)
    gtk_widget_show(window_);
  else
    gtk_widget_hide(window_);
}

bool GtkSurface::IsVisible() const { return gtk_widget_get_visible(window_) != FALSE; }

void GtkSurface::Present() { gtk_window_present(GTK_WINDOW(window_)); }

void GtkSurface::Minimize() { gtk_window_iconify(GTK_WINDOW(window_)); }

// The size request is also a minimum, so it must shrink along with the window. The input shape
// depends on the size, so it is rebuilt too.
void GtkSurface::Resize(int width, int height) {
  width_ = std::max(width, 1);
  height_ = std::max(height, 1);
  gtk_widget_set_size_request(window_, width_, height_);
  gtk_window_resize(GTK_WINDOW(window_), width_, height_);
  ApplyInputShape();
  gtk_widget_queue_draw(window_);
}

// The monitor is chosen in order: the owner's monitor, then the primary monitor, then the first
// one. With none available the window stays where it is.
void GtkSurface::CenterOnScreen() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = nullptr;
  if (GtkWindow* owner = gtk_window_get_transient_for(GTK_WINDOW(window_)); owner != nullptr) {
    if (GdkWindow* owner_window = gtk_widget_get_window(GTK_WIDGET(owner)); owner_window != nullptr) {
      monitor = gdk_display_get_monitor_at_window(display, owner_window);
    }
  }
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  // The frame (the surface less its shadow band) is what the user sees as the window.
  const int frame_width = width_ - inset_left_ - inset_right_;
  const int frame_height = height_ - inset_top_ - inset_bottom_;
  const int x = area.x + (area.width - frame_width) / 2 - inset_left_;
  const int y = area.y + (area.height - frame_height) / 2 - inset_top_;
  gtk_window_move(GTK_WINDOW(window_), x, y);
}

void GtkSurface::BeginMoveDrag() {
  // A zero button means no press is in progress: it was released, or a drag already took it over.
  // A drag then cannot be started.
  if (press_.button == 0) return;
  // The window manager needs the original press's root position and timestamp to continue that
  // exact grab.
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press_.button),
                             static_cast<gint>(std::lround(press_.root_x)),
                             static_cast<gint>(std::lround(press_.root_y)), press_.time);
  // The window manager owns the pointer now; its release never reaches us.
  press_.button = 0;
}

void GtkSurface::SetSensitive(bool sensitive) {
  // The flag is kept so the event handlers can drop input themselves.
  sensitive_ = sensitive;
  gtk_widget_set_sensitive(window_, sensitive ? TRUE : FALSE);
}

void GtkSurface::SetTitle(const std::string& title) { gtk_window_set_title(GTK_WINDOW(window_), title.c_str()); }

// Empty or undecodable data leaves `icon` null, which clears the window icon. The pixbuf belongs
// to the loader, so an extra reference keeps it alive after the loader is released.
void GtkSurface::SetIcon(const std::vector<std::uint8_t>& png) {
  ObjectRef<GdkPixbuf> icon;
  if (!png.empty()) {
    ObjectRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (loader && gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()); pixbuf != nullptr) {
        icon.reset(GDK_PIXBUF(g_object_ref(pixbuf)));
      }
    } else if (loader) {
      // A loader must be closed even after a failed write.
      gdk_pixbuf_loader_close(loader.get(), nullptr);
    }
  }
  gtk_window_set_icon(GTK_WINDOW(window_), icon.get());
}

// The plain style bits are ignored here. kTopmost maps to keep-above and kToolWindow to hiding
// from the taskbar; a cleared bit turns each off again.
void GtkSurface::SetStyle(std::uint32_t /*style*/, std::uint32_t ex_style) {
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_keep_above(window, (ex_style & ex_style::kTopmost) != 0 ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window, (ex_style & ex_style::kToolWindow) != 0 ? TRUE : FALSE);
}

void GtkSurface::SetFrameInsets(int left, int top, int right, int bottom) {
  // Negative insets are clamped to 0, so the frame arithmetic elsewhere never widens the surface.
  inset_left_ = std::max(left, 0);
  inset_top_ = std::max(top, 0);
  inset_right_ = std::max(right, 0);
  inset_bottom_ = std::max(bottom, 0);
  // Tells the window manager (X11 and Wayland alike) which band is shadow, so it
  // snaps and places the real frame.
  if (GdkWindow* gdk_window = gtk_widget_get_window(window_); gdk_window != nullptr) {
    gdk_window_set_shadow_width(gdk_window, inset_left_, inset_right_, inset_top_, inset_bottom_);
  }
  ApplyInputShape();
}

void GtkSurface::ApplyInputShape() {
  // With no insets the whole surface takes input. Otherwise only the frame does, and clicks on the
  // shadow band fall through to whatever lies below.
  if (inset_left_ == 0 && inset_top_ == 0 && inset_right_ == 0 && inset_bottom_ == 0) {
    gtk_widget_input_shape_combine_region(window_, nullptr);
    return;
  }
  // Example: on a 420x320 surface with 10-pixel insets the input region is {10, 10, 400, 300}. If
  // the insets exceed the size, the region collapses to zero size.
  const cairo_rectangle_int_t frame{inset_left_, inset_top_, std::max(width_ - inset_left_ - inset_right_, 0),
                                    std::max(height_ - inset_top_ - inset_bottom_, 0)};
  RegionPtr region(cairo_region_create_rectangle(&frame));
  gtk_widget_input_shape_combine_region(window_, region.get());
}

void GtkSurface::SetCursor(Cursor cursor) {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (gdk_window == nullptr) return;
  // These are CSS cursor names; any Cursor value not listed falls back to "default".
  const char* name = "default";
  if (cursor == Cursor::kHand) name = "pointer";
  if (cursor == Cursor::kIBeam) name = "text";
  ObjectRef<GdkCursor> shape(gdk_cursor_new_from_name(gtk_widget_get_display(window_), name));
  gdk_window_set_cursor(gdk_window, shape.get());
}

void GtkSurface::SetTooltip(const std::string& text) {
  // An empty string removes the tooltip rather than showing an empty one.
  gtk_widget_set_tooltip_text(window_, text.empty() ? nullptr : text.c_str());
}

void GtkSurface::Invalidate(const Rect& area) {
  // The area is clipped to the surface. Example: {-5, 10, 20, 20} on a 100x100 surface queues x
  // 0..15, y 10..30. An area entirely outside queues nothing.
  const int left = std::max(area.x, 0);
  const int top = std::max(area.y, 0);
  const int right = std::min(area.x + area.width, width_);
  const int bottom = std::min(area.y + area.height, height_);
  if (right <= left || bottom <= top) return;
  gtk_widget_queue_draw_area(window_, left, top, right - left, bottom - top);
}

// The result is never below 1, so callers can divide by it.
int GtkSurface::ScaleFactor() const { return std::max(gtk_widget_get_scale_factor(window_), 1); }

bool GtkSurface::IsComposited() const {
  // A compositor can stop after construction, so the screen is asked again rather than trusting
  // `rgba_` alone.
  return rgba_ && gdk_screen_is_composited(gtk_widget_get_screen(window_)) != FALSE;
}

void GtkSurface::SetTextInputActive(bool active) {
  // Repeated calls with the same value do nothing. Any change resets the context, which drops a
  // half-composed preedit.
  if (active == text_input_active_) return;
  text_input_active_ = active;
  gtk_im_context_reset(input_method_.get());
  // Focus-in is sent only when the window holds focus; otherwise OnFocusIn sends it later.
  if (active && focused_) gtk_im_context_focus_in(input_method_.get());
  if (!active) gtk_im_context_focus_out(input_method_.get());
}

void GtkSurface::SetImeCursorRect(const Rect& caret) {
  // The caret is given in surface coordinates, so the input method can place its candidate window
  // next to it.
  const GdkRectangle location{caret.x, caret.y, caret.width, caret.height};
  gtk_im_context_set_cursor_location(input_method_.get(), &location);
}

int GtkSurface::CountClicks(const GdkEventButton& event) {
  // These defaults apply if the settings object does not fill the values.
  gint double_click_time = 400;
  gint double_click_distance = 5;
  g_object_get(gtk_widget_get_settings(window_), "gtk-double-click-time", &double_click_time,
               "gtk-double-click-distance", &double_click_distance, nullptr);
  // A press counts as the second click only when the previous press was a single click of the same
  // button, close enough in time and distance. Example: a press at t=1000, x=50 followed by one at
  // t=1300, x=53 gives 2 under the limits 400 ms and 5 px.
  const bool second = last_press_.click_count == 1 && last_press_.button == event.button &&
                      event.time - last_press_.time <= static_cast<guint32>(double_click_time) &&
                      std::abs(event.x - last_press_.x) <= double_click_distance &&
                      std::abs(event.y - last_press_.y) <= double_click_distance;
  return second ? 2 : 1;
}

gboolean GtkSurface::OnDraw(GtkWidget* /*widget*/, cairo_t* cr, gpointer self) {
  auto& surface = *static_cast<GtkSurface*>(self);
  GdkRectangle clip{};
  // An empty clip means nothing needs painting.
  if (!gdk_cairo_get_clip_rectangle(cr, &clip)) return TRUE;
  cairo_save(cr);
  // The SOURCE operator with zero alpha replaces the old pixels instead of blending over them.
  // Transparent corners therefore stay transparent and earlier frames do not build up.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  // The client paints inside its own save/restore, so state it leaves on `cr` does not leak into
  // GTK. Returning TRUE stops further draw handlers.
  cairo_save(cr);
  surface.client_.OnPaint(cr, Rect{clip.x, clip.y, clip.width, clip.height});
  cairo_restore(cr);
  return TRUE;
}

// GTK delivers no pointer or key event to an insensitive window; the checks of
// `sensitive_` below keep that promise should an event slip through regardless (an
// implicit grab that began before the owner was disabled).
gboolean GtkSurface::OnButtonPress(GtkWidget* /*widget*/, GdkEventButton* event, gpointer self) {
  auto& surface = *static_cast<GtkSurface*>(self);
  // GTK adds GDK_2BUTTON_PRESS / GDK_3BUTTON_PRESS after the plain press; the plain
  // presses alone are counted here.
  if (event->type != GDK_BUTTON_PRESS || !surface.sensitive_ || !KnownButton(event->button)) return TRUE;
  const int clicks = surface.CountClicks(*event);
  // `press_` is what a later release must match and what BeginMoveDrag continues.
  surface.press_ = Press{event->button, event->x_root, event->y_root, event->x, event->y, event->time, clicks};
  surface.last_press_ = surface.press_;
  if (clicks == 2) surface.last_press_.click_count = 0;  // a third press starts anew
  // floor rather than truncation keeps fractional coordinates just left of or above the surface
  // negative.
  surface.client_.OnMouseDown(ButtonOf(event->button), static_cast<int>(std::floor(event->x)),
                              static_cast<int>(std::floor(event->y)), Modifiers(event->state), clicks);
  return TRUE;
}

gboolean GtkSurface::OnButtonRelease(GtkWidget* /*widget*/, GdkEventButton* event, gpointer self) {
  auto& surface = *static_cast<GtkSurface*>(self);
  // Only releases that end a press we reported, so presses and releases pair up.
  if (event->button != surface.press_.button || surface.press_.button == 0) return TRUE;
  // Clearing the button makes a second release of the same button unreported. No sensitivity check
  // is made, so a press reported before disabling still gets its release.
  surface.press_.button = 0;
  surface.client_.OnMouseUp(ButtonOf(event->button), static_cast<int>(std::floor(event->x)),
                            static_cast<int>(std::floor(event->y)), Modifiers(event->state));
  return TRUE;
}

gboolean GtkSurface::OnMotion(GtkWidget* /*widget*/, GdkEventMotion* event, gpointer self) {
  auto& surface = *static_cast<GtkSurface*>(self);
  if (!surface.sensitive_) return TRUE;
  surface.client_.OnMouseMove(static_cast<int>(std::floor(event->x)), static_cast<int>(std::floor(event->y)),
                              Modifiers(event->state));
  return TRUE;
}

gboolean GtkSurface::OnLeave(GtkWidget* /*widget*/, GdkEventCrossing* event, gpointer self) {
  auto& surface = *static_cast<GtkSurface*>(self);
  // Crossings into our own child windows (there are none, but GTK may add a tooltip)
  // are not leaving.
  if (event->detail == GDK_NOTIFY_INFERIOR) return TRUE;
  surface.client_.OnMouseLeave();
  return TRUE;
}

gboolean GtkSurface::OnScrollEvent(GtkWidget* /*widget*/, GdkEventScroll* event, gpointer self) {
  auto& surface = *static_cast<GtkSurface*>(self);
  if (!surface.sensitive_) return TRUE;
  double delta_x = 0;
  double delta_y = 0;
  // Discrete scrolls give unit steps, with up and left negative. Smooth scrolls pass through the
  // device's own deltas.
  switch (event->direction) {
    case GDK_SCROLL_UP: delta_y = -1; break;
    case GDK_SCROLL_DOWN: delta_y = 1; break;
    case GDK_SCROLL_LEFT: delta_x = -1; break;
    case GDK_SCROLL_RIGHT: delta_x = 1; break;
    case GDK_SCROLL_SMOOTH: gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &delta_x, &delta_y); break;
  }
  surface.client_.OnScroll(static_cast<int>(std::floor(event->x)), static_cast<int>(std::floor(event->y)), delta_x,
                           delta_y);
  return TRUE;
}

gboolean GtkSurface::OnKeyPress(GtkWidget* /*widget*/, GdkEventKey* event, gpointer self) {
  auto& surface = *static_cast<GtkSurface*>(self);
  if (!surface.sensitive_) return TRUE;
  // A key the input method consumes reaches the client only through commit or preedit signals,
  // never as a key event.
  if (surface.text_input_active_ && gtk_im_context_filter_keypress(surface.input_method_.get(), event)) return TRUE;
  // Text wins over virtual keys: a plain `a` sends OnTextInput("a") and no OnKeyDown. Ctrl+A has
  // no text and sends OnKeyDown('A', kControl).
  if (const std::string text = TypedText(*event); !text.empty()) {
    surface.client_.OnTextInput(text);
    return TRUE;
  }
  const unsigned virtual_key = VirtualKey(event->keyval);
  // Alt+F4 is a close request, as on Windows. Window managers that bind it themselves
  // send the close request instead and the key never arrives here.
  if (virtual_key == key::kF4 && Modifiers(event->state) == modifier::kAlt) {
    surface.client_.OnCloseRequest();
    return TRUE;
  }
  if (virtual_key != 0) surface.client_.OnKeyDown(virtual_key, Modifiers(event->state));
  return TRUE;
}

gboolean GtkSurface::OnKeyRelease(GtkWidget* /*widget*/, GdkEventKey* event, gpointer self) {
  auto& surface = *static_cast<GtkSurface*>(self);
  if (!surface.sensitive_) return TRUE;
  if (surface.text_input_active_ && gtk_im_context_filter_keypress(surface.input_method_.get(), event)) return TRUE;
  // Releases of text-producing keys are dropped, mirroring the press path, so most key-ups pair
  // with a key-down.
  if (!TypedText(*event).empty()) return TRUE;
  if (const unsigned virtual_key = VirtualKey(event->keyval); virtual_key != 0) {
    surface.client_.OnKeyUp(virtual_key, Modifiers(event->state));
  }
  return TRUE;
}

gboolean GtkSurface::OnFocusIn(GtkWidget* /*widget*/, GdkEventFocus* /*event*/, gpointer self) {
  auto& surface = *static_cast<GtkSurface*>(self);
  // The focus flag is updated before the client hears of it, so a SetTextInputActive call from
  // inside OnFocusChanged sees the new state.
  surface.focused_ = true;
  if (surface.text_input_active_) gtk_im_context_focus_in(surface.input_method_.get());
  surface.client_.OnFocusChanged(true);
  // FALSE lets GTK's default focus handling run as well.
  return FALSE;
}

gboolean GtkSurface::OnFocusOut(GtkWidget* /*widget*/, GdkEventFocus* /*event*/, gpointer self) {
  auto& surface = *static_cast<GtkSurface*>(self);
  surface.focused_ = false;
  if (surface.text_input_active_) gtk_im_context_focus_out(surface.input_method_.get());
  surface.client_.OnFocusChanged(false);
  return FALSE;
}

gboolean GtkSurface::OnDelete(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer self) {
  static_cast<GtkSurface*>(self)->client_.OnCloseRequest();
  return TRUE;  // the core decides whether the window goes
}

void GtkSurface::OnScaleNotify(GObject* /*object*/, GParamSpec* /*spec*/, gpointer self) {
  auto& surface = *static_cast<GtkSurface*>(self);
  // The client learns the new factor first; the whole surface is then redrawn at that scale.
  surface.client_.OnScaleChanged(surface.ScaleFactor());
  gtk_widget_queue_draw(surface.window_);
}

void GtkSurface::OnCommit(GtkIMContext* /*context*/, const gchar* text, gpointer self) {
  // Null or empty commits are ignored, so the client only sees real text.
  if (text != nullptr && *text != '\0') static_cast<GtkSurface*>(self)->client_.OnTextInput(text);
}

void GtkSurface::OnPreeditChanged(GtkIMContext* context, gpointer self) {
  gchar* raw_text = nullptr;
  gint cursor = 0;
  // Attributes are not requested, since the client gets only the text and the cursor.
  gtk_im_context_get_preedit_string(context, &raw_text, nullptr, &cursor);
  const GlibText text(raw_text);
  // A null preedit string is treated as an empty one.
  const std::string utf8 = text ? text.get() : "";
  // GTK gives the cursor in characters; the core wants a byte offset.
  const gchar* end =
      g_utf8_offset_to_pointer(utf8.c_str(), std::clamp<glong>(cursor, 0, g_utf8_strlen(utf8.c_str(), -1)));
  static_cast<GtkSurface*>(self)->client_.OnPreedit(utf8, static_cast<int>(end - utf8.c_str()));
}

void GtkSurface::OnPreeditEnd(GtkIMContext* /*context*/, gpointer self) {
  // The end of a composition is reported as an empty preedit with its cursor at 0.
  static_cast<GtkSurface*>(self)->client_.OnPreedit(std::string(), 0);
}

}  // namespace SkinUI::host::gtk
