/*
 * Runs the control tree of one window. It keeps the root, fonts, default attribute lists and
 * images, lays the tree out lazily, paints it inside the shadow's frame insets, and routes host
 * input to the overlay, captured, hot or focused control. It also delivers notifications, message
 * filters and per-control timers. Controls join through InitControl and leave through ReapControl;
 * deferred work (timers, async notifications, events after a handler ran) checks IsAlive before
 * touching a control. NeedUpdate requests a layout and EnsureLayout performs it, called from
 * paint, hit testing and a posted task. Settings kept in a function-local static are shared by
 * every window of the process.
 */
#include "skinui/core/paint_manager.h"

#include <unistd.h>

#include <algorithm>

#include "platform/codepage.h"
#include "skinui/core/native_window.h"
#include "skinui/core/window_shadow.h"

namespace SkinUI {
namespace {

// One instance per process, shared by every paint manager.
struct ProcessSettings {
  void* instance = nullptr;
  std::filesystem::path resource_path;
  int default_resource_type = 1;
  std::unordered_map<int, std::wstring> strings;
};

ProcessSettings& Settings() {
  static ProcessSettings settings;
  return settings;
}

// The Windows timer limits: shorter periods are raised to 10 ms, longer ones cut to
// what the host supports (0xFFFFFFFF asks for "as long as possible").
std::uint32_t ClampPeriod(std::uint32_t period_ms) {
  // Example: 5 ms becomes 10 ms; 0xFFFFFFFF becomes the host's MaxTimerPeriodMs, or 0x7FFFFFFF
  // with no host.
  std::uint32_t longest = host::Current() ? host::Current()->MaxTimerPeriodMs() : 0x7FFFFFFF;
  return std::clamp<std::uint32_t>(period_ms, 10, longest);
}

}  // namespace

void CPaintManager::SetInstance(void* instance) { Settings().instance = instance; }
void* CPaintManager::GetInstance() { return Settings().instance; }

void CPaintManager::SetResourcePath(const std::filesystem::path& path) { Settings().resource_path = path; }

// Without a set path: the running executable's directory via /proc/self/exe; if that link cannot
// be read, the current directory, which is empty if that fails too.
std::filesystem::path CPaintManager::GetResourcePath() {
  if (!Settings().resource_path.empty()) return Settings().resource_path;
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path(error) : exe.parent_path();
}

void CPaintManager::SetDefaultResourceType(int type) { Settings().default_resource_type = type; }
int CPaintManager::GetDefaultResourceType() { return Settings().default_resource_type; }

// A repeated id replaces the earlier text.
void CPaintManager::AddMultiLanguageString(int id, std::wstring text) { Settings().strings[id] = std::move(text); }

std::optional<std::wstring> CPaintManager::GetMultiLanguageString(int id) {
  auto found = Settings().strings.find(id);
  if (found == Settings().strings.end()) return std::nullopt;
  return found->second;
}

void CPaintManager::RemoveAllMultiLanguageStrings() { Settings().strings.clear(); }

CPaintManager::CPaintManager(CNativeWindow& window) : window_(window) {}

CPaintManager::~CPaintManager() {
  // The tree goes first: its controls reach back into this manager as they leave.
  root_.reset();
  // Stops whatever timers remain once the tree is gone.
  KillAllTimers();
}

std::shared_ptr<const Image> CPaintManager::GetImage(const ImageDesc& desc) const {
  if (!skin_) return nullptr;
  // The surface's scale factor, 1 without a surface, is passed to the shared cache along with file
  // and mask; without a skin nothing is looked up.
  int scale = surface_ ? surface_->ScaleFactor() : 1;
  return ImageCache::Instance().Get(*skin_, desc.file, desc.mask, scale);
}

void CPaintManager::AddFont(int id, const FontSpec& font, bool is_default) {
  fonts_[id] = font;
  // The first font added becomes the default unless a later one is marked default. Example:
  // AddFont(3, f, false) on an empty table makes 3 the default; AddFont(5, g, true) then makes it
  // 5.
  if (is_default || default_font_ < 0) default_font_ = id;
}

// An unknown id falls back to the default font, then to a static default FontSpec, so a valid
// reference is always returned.
const FontSpec& CPaintManager::GetFont(int id) const {
  static const FontSpec kFallback;
  auto found = fonts_.find(id);
  if (found != fonts_.end()) return found->second;
  found = fonts_.find(default_font_);
  return found != fonts_.end() ? found->second : kFallback;
}

void CPaintManager::SetDefaultAttributeList(std::string_view class_name, std::string list) {
  // Class names are lower-cased on store and lookup alike, so "Button" and "button" share one
  // list.
  default_attributes_[AsciiLower(class_name)] = std::move(list);
}

const std::string* CPaintManager::GetDefaultAttributeList(std::string_view class_name) const {
  auto found = default_attributes_.find(AsciiLower(class_name));
  // The pointer stays valid only until the map changes.
  return found == default_attributes_.end() ? nullptr : &found->second;
}

void CPaintManager::SetWindowAttribute(std::string name, std::string value) {
  window_attributes_[AsciiLower(name)] = std::move(value);
}

const std::string* CPaintManager::GetWindowAttribute(std::string_view name) const {
  auto found = window_attributes_.find(AsciiLower(name));
  return found == window_attributes_.end() ? nullptr : &found->second;
}

void CPaintManager::SetInitSize(int width, int height) { init_size_ = {width, height}; }

void CPaintManager::SetClientSize(Size size) {
  client_size_ = size;
  NeedUpdate();
}

void CPaintManager::SetShadow(CWindowShadow* shadow) {
  shadow_ = shadow;
  UpdateSurfaceInsets();
}

Edges CPaintManager::GetFrameInsets() const {
  // Insets exist only with a shadow on a composited surface; otherwise content starts at the
  // surface origin.
  if (!shadow_ || !surface_ || !surface_->IsComposited()) return {};
  return shadow_->Margins();
}

void CPaintManager::UpdateSurfaceInsets() {
  if (!surface_) return;
  Edges insets = GetFrameInsets();
  surface_->SetFrameInsets(insets.left, insets.top, insets.right, insets.bottom);
  // The surface grows by the insets only once a client size is known.
  if (client_size_.cx > 0 && client_size_.cy > 0) {
    surface_->Resize(client_size_.cx + insets.left + insets.right, client_size_.cy + insets.top + insets.bottom);
  }
  // Marks a 32768-by-32768 area from the surface origin for repainting, shadow margins included.
  surface_->Invalidate({0, 0, 1 << 15, 1 << 15});
}

void CPaintManager::AttachRoot(std::unique_ptr<CControl> root) {
  // The old root leaves the window through SetManager with a null manager before the assignment
  // destroys it; the new one joins with init true, so DoInit runs.
  if (root_) root_->SetManager(nullptr, nullptr, false);
  root_ = std::move(root);
  if (root_) root_->SetManager(this, nullptr, true);
  NeedUpdate();
}

CControl* CPaintManager::FindControl(std::wstring_view name) const {
  // An empty name never matches, so unnamed controls are never found.
  if (!root_ || name.empty()) return nullptr;
  return root_->Find([name](CControl* control) { return control->GetName() == name; });
}

CControl* CPaintManager::FindControlAt(int x, int y) {
  EnsureLayout();
  return root_ ? root_->FindControlAt(x, y) : nullptr;
}

void CPaintManager::InitControl(CControl* control) {
  alive_.insert(control);
  control->DoInit();
}

void CPaintManager::ReapControl(CControl* control) {
  alive_.erase(control);
  // Every pointer the manager holds to the control is cleared, so no later timer, event or paint
  // reaches a control that left the tree.
  KillTimers(control);
  if (focus_ == control) focus_ = nullptr;
  if (hot_ == control) hot_ = nullptr;
  if (captured_ == control) captured_ = nullptr;
  if (overlay_ == control) overlay_ = nullptr;
}

void CPaintManager::NeedUpdate() {
  Invalidate(GetClientRect());
  // Repeated requests before the layout runs post only one task.
  if (layout_needed_) return;
  layout_needed_ = true;
  // The layout runs before the next paint, so what it moves is repainted together
  // with everything else that changed.
  window_.PostTask([this] { EnsureLayout(); });
}

void CPaintManager::EnsureLayout() {
  if (!layout_needed_ || !root_) return;
  // Cleared before SetPos, so a NeedUpdate raised during layout schedules a fresh pass instead of
  // being lost.
  layout_needed_ = false;
  root_->SetPos(GetClientRect());
}

void CPaintManager::Invalidate(const Rect& rect) {
  if (!surface_ || rect.IsEmpty()) return;
  // Inside OnPaint, areas within the damage being painted need no second paint.
  if (!painting_.IsEmpty() && rect.Intersect(painting_) == rect) return;
  Edges insets = GetFrameInsets();
  // Client coordinates shift by the insets into surface coordinates, given as x, y, width, height.
  // Example: client rect 10,10 to 50,30 with 8-pixel left and top insets gives 18, 18, 40, 20.
  surface_->Invalidate({rect.left + insets.left, rect.top + insets.top, rect.width(), rect.height()});
}

void CPaintManager::PaintContent(cairo_t* cr, const Rect& dirty) {
  EnsureLayout();
  if (root_) root_->DoPaint(cr, dirty);
  // The overlay is painted last, above the whole tree.
  if (overlay_) overlay_->DoPaintOverlay(cr);
}

void CPaintManager::OnPaint(cairo_t* cr, const host::Rect& damage) {
  Edges insets = GetFrameInsets();
  // Stored in client coordinates. Example: damage at 20,20 sized 100 by 50 with 8-pixel insets
  // gives 12,12 to 112,62.
  painting_ = {damage.x - insets.left, damage.y - insets.top, damage.x - insets.left + damage.width,
               damage.y - insets.top + damage.height};
  EnsureLayout();
  Rect content{insets.left, insets.top, insets.left + client_size_.cx, insets.top + client_size_.cy};
  // The shadow is painted before the translation, in surface coordinates, around the content
  // rectangle.
  if (shadow_ && !insets.IsEmpty()) shadow_->Paint(cr, content, {round_x_, round_y_});
  cairo_save(cr);
  cairo_translate(cr, insets.left, insets.top);
  // Rounded corners are clipped only on a composited surface, where the corners outside can stay
  // transparent.
  if (surface_ && surface_->IsComposited() && round_x_ > 0 && round_y_ > 0) {
    RoundRectPath(cr, GetClientRect(), round_x_, round_y_);
    cairo_clip(cr);
  }
  Rect dirty{damage.x - insets.left, damage.y - insets.top, damage.x - insets.left + damage.width,
             damage.y - insets.top + damage.height};
  PaintContent(cr, dirty);
  cairo_restore(cr);
  // Cleared so Invalidate calls made outside painting reach the surface again.
  painting_ = {};
}

void CPaintManager::SetFocus(CControl* control) {
  if (control == focus_) return;
  CControl* old = focus_;
  // focus_ changes before the events, so kill-focus handlers already see the new focus.
  focus_ = control;
  if (old && IsAlive(old)) {
    TEvent event{EventType::kKillFocus, old};
    old->DoEvent(event);
  }
  // The comparison skips kSetFocus when the kill-focus handler moved or cleared the focus
  // meanwhile.
  if (focus_ && focus_ == control) {
    TEvent event{EventType::kSetFocus, control};
    control->DoEvent(event);
  }
}

void CPaintManager::SetNextTabControl(bool forward) {
  if (!root_) return;
  std::vector<CControl*> order;
  // The predicate always returns false, so Find visits the whole tree depth first, collecting
  // focusable, visible, enabled controls in tab order.
  root_->Find([&order](CControl* control) {
    if (control->IsFocusable() && control->IsVisible() && control->IsEnabled()) order.push_back(control);
    return false;
  });
  if (order.empty()) return;
  auto current = std::find(order.begin(), order.end(), focus_);
  std::size_t index = 0;
  if (current == order.end()) {
    index = forward ? 0 : order.size() - 1;
  } else {
    std::size_t at = static_cast<std::size_t>(current - order.begin());
    // Example: four controls with focus at index 3: forward gives 0, backward gives 2. With no
    // focused control in the list, forward starts at the first and backward at the last.
    index = forward ? (at + 1) % order.size() : (at + order.size() - 1) % order.size();
  }
  SetFocus(order[index]);
}

void CPaintManager::SetOverlay(CControl* overlay, const Rect& area) {
  // Both the old area and the new one are repainted.
  if (overlay_) Invalidate(overlay_area_);
  overlay_ = overlay;
  overlay_area_ = overlay ? area : Rect{};
  if (overlay_) Invalidate(overlay_area_);
}

void CPaintManager::AddNotifier(INotifyHandler* handler) {
  // A handler already registered is not added twice.
  if (std::find(notifiers_.begin(), notifiers_.end(), handler) == notifiers_.end()) notifiers_.push_back(handler);
}

void CPaintManager::RemoveNotifier(INotifyHandler* handler) {
  notifiers_.erase(std::remove(notifiers_.begin(), notifiers_.end(), handler), notifiers_.end());
}

void CPaintManager::SendNotify(CControl* sender, const std::wstring& type, std::uintptr_t wParam, std::intptr_t lParam,
                               bool async) {
  if (async) {
    // Arguments are copied into the task; the sender is checked when it runs because it may have
    // left the tree by then, while a null sender is always delivered.
    window_.PostTask([this, sender, type, wParam, lParam] {
      if (sender && !IsAlive(sender)) return;
      TNotify msg{type, sender, wParam, lParam};
      SendNotify(msg);
    });
    return;
  }
  TNotify msg{type, sender, wParam, lParam};
  SendNotify(msg);
}

void CPaintManager::SendNotify(TNotify& msg) {
  // A handler may add or remove handlers, or close the window, while it runs.
  std::vector<INotifyHandler*> handlers = notifiers_;
  for (INotifyHandler* handler : handlers) {
    // Skips handlers that an earlier handler removed during this round.
    if (std::find(notifiers_.begin(), notifiers_.end(), handler) == notifiers_.end()) continue;
    handler->Notify(msg);
  }
}

void CPaintManager::AddMessageFilter(IMessageFilter* filter) {
  if (std::find(filters_.begin(), filters_.end(), filter) == filters_.end()) filters_.push_back(filter);
}

void CPaintManager::RemoveMessageFilter(IMessageFilter* filter) {
  filters_.erase(std::remove(filters_.begin(), filters_.end(), filter), filters_.end());
}

std::intptr_t CPaintManager::FilterMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam,
                                           bool& handled) {
  // A copy, so filters may add or remove filters while they run; with none handling it the result
  // is 0 and handled is left alone.
  std::vector<IMessageFilter*> filters = filters_;
  for (IMessageFilter* filter : filters) {
    std::intptr_t result = filter->MessageHandler(msg, wParam, lParam, handled);
    if (handled) return result;
  }
  return 0;
}

void CPaintManager::HandleKeyDown(unsigned key, unsigned modifiers) {
  if (key == host::key::kTab) {
    // Shift+Tab moves backwards.
    SetNextTabControl((modifiers & host::modifier::kShift) == 0);
    return;
  }
  if (key == host::key::kEscape) {
    // Esc closes an open overlay first, and only otherwise closes the window with result 0.
    if (overlay_) {
      SetOverlay(nullptr, {});
      return;
    }
    window_.Close(0);
    return;
  }
  CControl* focus = focus_;
  if (!focus || !focus->IsVisible() || !focus->IsEnabled()) return;
  // Return and Space activate a focused button instead of reaching it as key events.
  if ((key == host::key::kReturn || key == host::key::kSpace) && focus->GetInterface(L"Button")) {
    focus->Activate();
    return;
  }
  TEvent event{EventType::kKeyDown, focus};
  event.key = key;
  event.modifiers = modifiers;
  focus->DoEvent(event);
}

void CPaintManager::HandleChar(unsigned code_point) {
  if (!focus_ || !focus_->IsVisible() || !focus_->IsEnabled()) return;
  TEvent event{EventType::kChar, focus_};
  event.key = code_point;
  focus_->DoEvent(event);
}

bool CPaintManager::SetTimer(CControl* control, unsigned id, std::uint32_t period_ms) {
  host::Host* host = host::Current();
  if (!host || !control) return false;
  // Setting an id again replaces its earlier timer.
  KillTimer(control, id);
  // The callback keeps only the control pointer and id; DeliverTimer drops ticks for controls that
  // are no longer alive.
  timers_[{control, id}] = host->StartTimer(ClampPeriod(period_ms), [this, control, id] { DeliverTimer(control, id); });
  return true;
}

void CPaintManager::KillTimer(CControl* control, unsigned id) {
  auto found = timers_.find({control, id});
  if (found == timers_.end()) return;
  if (host::Host* host = host::Current()) host->StopTimer(found->second);
  timers_.erase(found);
}

void CPaintManager::KillTimers(CControl* control) {
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->first.first == control) {
      if (host::Host* host = host::Current()) host->StopTimer(it->second);
      // erase returns the next iterator, so the loop stays valid while removing.
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
}

void CPaintManager::KillAllTimers() {
  if (host::Host* host = host::Current()) {
    for (const auto& [key, timer] : timers_) host->StopTimer(timer);
  }
  timers_.clear();
}

bool CPaintManager::HasTimer(const CControl* control, unsigned id) const { return timers_.count({control, id}) != 0; }

void CPaintManager::DeliverTimer(CControl* control, unsigned id) {
  if (!IsAlive(control)) return;
  TEvent event{EventType::kTimer, control};
  event.wParam = id;
  control->DoEvent(event);
}

bool CPaintManager::InCaption(int x, int y) const {
  if (caption_.IsEmpty()) return false;
  // caption_.right is a distance from the client's right edge; the other fields are coordinates.
  // Example: caption 0,0,100,30 with an 800-wide client spans x 0 to 700, y 0 to 30.
  Rect area{caption_.left, caption_.top, client_size_.cx - caption_.right, caption_.bottom};
  return area.Contains(x, y);
}

void CPaintManager::SetHot(CControl* control, int x, int y) {
  // Staying over the same control is delivered as a move; a change sends leave, then enter.
  if (control == hot_) {
    if (hot_) {
      TEvent event{EventType::kMouseMove, hot_, x, y};
      hot_->DoEvent(event);
    }
    return;
  }
  CControl* old = hot_;
  hot_ = control;
  if (old && IsAlive(old)) {
    TEvent event{EventType::kMouseLeave, old, x, y};
    old->DoEvent(event);
  }
  // Skips kMouseEnter when the leave handler changed hot_ meanwhile.
  if (hot_ && hot_ == control) {
    TEvent event{EventType::kMouseEnter, control, x, y};
    control->DoEvent(event);
  }
  if (surface_) {
    surface_->SetTooltip(hot_ ? Narrow(hot_->GetToolTip()) : std::string());
    // Over an Edit control the cursor becomes an I-beam; elsewhere it is the arrow.
    surface_->SetCursor(hot_ && hot_->GetInterface(L"Edit") ? host::Cursor::kIBeam : host::Cursor::kArrow);
  }
}

void CPaintManager::OnMouseMove(int x, int y, unsigned modifiers) {
  Edges insets = GetFrameInsets();
  x -= insets.left;
  y -= insets.top;
  // The overlay gets the move without ending handling, so capture and hot tracking continue below.
  if (overlay_ && overlay_area_.Contains(x, y)) {
    TEvent event{EventType::kMouseMove, overlay_, x, y, 0, modifiers};
    overlay_->DoEvent(event);
  }
  // While a control holds the capture it gets every move and hot tracking pauses.
  if (captured_) {
    TEvent event{EventType::kMouseMove, captured_, x, y, 0, modifiers};
    captured_->DoEvent(event);
    return;
  }
  CControl* hit = FindControlAt(x, y);
  SetHot(hit, x, y);
}

void CPaintManager::OnMouseDown(host::MouseButton button, int x, int y, unsigned modifiers, int click_count) {
  if (button != host::MouseButton::kLeft) return;
  Edges insets = GetFrameInsets();
  x -= insets.left;
  y -= insets.top;
  // With an overlay open, a click inside goes to it and one outside only closes it; the tree gets
  // neither.
  if (overlay_) {
    CControl* overlay = overlay_;
    if (overlay_area_.Contains(x, y)) {
      TEvent event{EventType::kButtonDown, overlay, x, y, 0, modifiers};
      overlay->DoEvent(event);
    } else {
      SetOverlay(nullptr, {});
    }
    return;
  }
  CControl* hit = FindControlAt(x, y);
  bool interactive = hit && hit->IsEnabled() && (hit->IsFocusable() || hit->GetInterface(L"Button"));
  // A press on the caption drags the window unless it lands on an enabled control that takes
  // clicks.
  if (!interactive && InCaption(x, y) && surface_) {
    surface_->BeginMoveDrag();
    return;
  }
  if (!hit || !hit->IsEnabled()) return;
  if (hit->IsFocusable()) SetFocus(hit);
  // Focus handlers may have removed hit from the tree.
  if (!IsAlive(hit)) return;
  captured_ = hit;
  // Example: click_count 2 delivers kDoubleClick in place of kButtonDown.
  TEvent event{click_count >= 2 ? EventType::kDoubleClick : EventType::kButtonDown, hit, x, y, 0, modifiers};
  hit->DoEvent(event);
}

void CPaintManager::OnMouseUp(host::MouseButton button, int x, int y, unsigned modifiers) {
  if (button != host::MouseButton::kLeft) return;
  Edges insets = GetFrameInsets();
  x -= insets.left;
  y -= insets.top;
  if (overlay_ && overlay_area_.Contains(x, y)) {
    TEvent event{EventType::kButtonUp, overlay_, x, y, 0, modifiers};
    overlay_->DoEvent(event);
    return;
  }
  CControl* captured = captured_;
  // Capture is released before the event, so handlers run with no capture held.
  captured_ = nullptr;
  if (captured && IsAlive(captured)) {
    TEvent event{EventType::kButtonUp, captured, x, y, 0, modifiers};
    captured->DoEvent(event);
  }
  // Hit-tests again, since hot tracking paused during the capture.
  if (surface_) SetHot(FindControlAt(x, y), x, y);
}

void CPaintManager::OnMouseLeave() {
  // Leaving the window while captured keeps the hot control.
  if (captured_) return;
  SetHot(nullptr, -1, -1);
}

void CPaintManager::OnScroll(int x, int y, double, double delta_y) {
  Edges insets = GetFrameInsets();
  x -= insets.left;
  y -= insets.top;
  // An open overlay takes every scroll, wherever the pointer is.
  CControl* target = overlay_ ? overlay_ : FindControlAt(x, y);
  if (!target) return;
  TEvent event{EventType::kScroll, target, x, y};
  event.delta = delta_y;
  target->DoEvent(event);
}

void CPaintManager::OnKeyDown(unsigned virtual_key, unsigned modifiers) {
  // Keys go through SendMessage, so filters and HandleMessage may intercept them before the
  // default key handling.
  window_.SendMessage(WM_KEYDOWN, virtual_key, static_cast<std::intptr_t>(modifiers));
}

void CPaintManager::OnKeyUp(unsigned virtual_key, unsigned modifiers) {
  window_.SendMessage(WM_KEYUP, virtual_key, static_cast<std::intptr_t>(modifiers));
}

void CPaintManager::OnTextInput(const std::string& utf8) {
  // Each code point becomes one WM_CHAR; the loop stops if a handler destroyed the window.
  for (wchar_t code_point : platform::Utf8ToWide(utf8)) {
    if (!window_.IsWindow()) return;
    window_.SendMessage(WM_CHAR, static_cast<std::uintptr_t>(code_point));
  }
}

void CPaintManager::OnPreedit(const std::string&, int) {}

void CPaintManager::OnFocusChanged(bool) {}

// The window system's close button arrives as WM_CLOSE with result 0.
void CPaintManager::OnCloseRequest() { window_.SendMessage(WM_CLOSE, 0); }

void CPaintManager::OnScaleChanged(int) {
  // A new scale needs every pixel redrawn at the new resolution.
  if (surface_) surface_->Invalidate({0, 0, 1 << 15, 1 << 15});
}

}  // namespace SkinUI
