/*
 * Implements the base of every control: geometry, state bits, text, colours, images and the parent
 * and manager links. Repaint requests, layout requests, timers and notifications go through the
 * manager and are quietly dropped while the control has none. DoPaint runs fixed layering steps
 * that subclasses override piece by piece. Layout attributes come in through the virtual
 * SetAttribute, and ill-formed or unknown ones are reported with a context taken from the shared
 * reading context or the manager's layout context.
 */
#include "skinui/core/control.h"

#include <algorithm>

#include "platform/codepage.h"
#include "skinui/core/paint_manager.h"

namespace SkinUI {

std::wstring Widen(std::string_view utf8) { return platform::Utf8ToWide(utf8); }
std::string Narrow(std::wstring_view wide) { return platform::WideToUtf8(wide); }

CControl::CControl() = default;

// A control still attached is handed to its manager's ReapControl as it is destroyed.
CControl::~CControl() {
  if (manager_) manager_->ReapControl(this);
}

CControl* CControl::GetInterface(std::wstring_view name) { return name == L"Control" ? this : nullptr; }

void CControl::SetManager(CPaintManager* manager, CControl* parent, bool init) {
  // Moving to another manager reaps the control from the old one first; staying with the same
  // manager does not.
  if (manager_ && manager_ != manager) manager_->ReapControl(this);
  manager_ = manager;
  parent_ = parent;
  // InitControl runs only when init is true; CCombo passes false for its items.
  if (manager_ && init) manager_->InitControl(this);
}

// The base control holds no children, so the unique_ptr parameter destroys the child on return.
bool CControl::Add(std::unique_ptr<CControl>) { return false; }

CControl* CControl::Find(const std::function<bool(CControl*)>& predicate) {
  // Depth-first, with the control itself checked before its children.
  if (predicate(this)) return this;
  for (std::size_t i = 0; i < GetCount(); ++i) {
    if (CControl* found = GetItemAt(i)->Find(predicate)) return found;
  }
  return nullptr;
}

CControl* CControl::FindControlAt(int x, int y) {
  if (!visible_ || !rect_.Contains(x, y)) return nullptr;
  // Later children paint over earlier ones, so they are hit first.
  for (std::size_t i = GetCount(); i-- > 0;) {
    if (CControl* hit = GetItemAt(i)->FindControlAt(x, y)) return hit;
  }
  // A mouse-disabled control can still let its children be hit; the loop then continues with
  // earlier siblings, then the parent.
  return mouse_enabled_ ? this : nullptr;
}

const Rect& CControl::GetPos() {
  // Brings the layout up to date first, so the returned rectangle reflects pending changes.
  if (manager_) manager_->EnsureLayout();
  return rect_;
}

void CControl::SetPos(const Rect& rect) {
  if (rect == rect_) return;
  // Invalidating both the old and the new area repaints where the control was and where it is now.
  if (manager_) manager_->Invalidate(rect_);
  rect_ = rect;
  if (manager_) manager_->Invalidate(rect_);
}

Size CControl::EstimateSize(Size) { return {fixed_width_, fixed_height_}; }

void CControl::SetFixedWidth(int width) {
  // Negative sizes become 0, and NeedUpdate asks for a new layout.
  fixed_width_ = std::max(0, width);
  NeedUpdate();
}
void CControl::SetFixedHeight(int height) {
  fixed_height_ = std::max(0, height);
  NeedUpdate();
}
// The comma operator runs the assignment, then NeedUpdate.
void CControl::SetMinWidth(int value) { min_width_ = std::max(0, value), NeedUpdate(); }
void CControl::SetMaxWidth(int value) { max_width_ = std::max(0, value), NeedUpdate(); }
void CControl::SetMinHeight(int value) { min_height_ = std::max(0, value), NeedUpdate(); }
void CControl::SetMaxHeight(int value) { max_height_ = std::max(0, value), NeedUpdate(); }
void CControl::SetPadding(const Edges& padding) { padding_ = padding, NeedUpdate(); }
void CControl::SetFloat(bool is_float) { float_ = is_float, NeedUpdate(); }
void CControl::SetFloatPos(const Edges& pos) { float_pos_ = pos, NeedUpdate(); }

bool CControl::IsVisible() const {
  // The effective visibility needs every ancestor visible, not only the control's own flag.
  for (const CControl* control = this; control; control = control->parent_) {
    if (!control->visible_) return false;
  }
  return true;
}

void CControl::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  if (!visible && manager_) {
    // A hidden control gives up the focus and the pointer.
    CControl* focus = manager_->GetFocus();
    // Clears the focus when it is on this control or on any descendant.
    if (focus && (focus == this || Find([focus](CControl* c) { return c == focus; }))) manager_->SetFocus(nullptr);
  }
  // A layout update rather than a repaint, since hiding changes the space used.
  NeedUpdate();
}

bool CControl::IsEnabled() const {
  for (const CControl* control = this; control; control = control->parent_) {
    if (!control->enabled_) return false;
  }
  return true;
}

void CControl::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  // Drops hot and pushed so the control does not show them when it is enabled again.
  if (!enabled) state_ &= ~(control_state::kHot | control_state::kPushed);
  Invalidate();
}

// Focus is read from the manager, not from the kFocused bit in state_.
bool CControl::IsFocused() const { return manager_ && manager_->GetFocus() == this; }

void CControl::SetFocus() {
  if (manager_) manager_->SetFocus(this);
}

void CControl::SetState(unsigned state) {
  if (state_ == state) return;
  state_ = state;
  Invalidate();
}

std::wstring CControl::GetText() const {
  // "%[id]" takes the table's text when it has one; the raw text shows otherwise.
  if (text_.size() > 3 && text_.rfind(L"%[", 0) == 0 && text_.back() == L']') {
    std::optional<int> id = ParseInt(Narrow(std::wstring_view(text_).substr(2, text_.size() - 3)));
    if (id) {
      if (auto text = CPaintManager::GetMultiLanguageString(*id)) return *text;
    }
  }
  return text_;
}

void CControl::SetText(std::wstring text) {
  // Equal text neither changes anything nor repaints.
  if (text_ == text) return;
  text_ = std::move(text);
  Invalidate();
}

void CControl::SetBkColor(Color color) {
  bk_color_ = color;
  Invalidate();
}

bool CControl::SetBkImage(std::wstring_view description) { return ReplaceImage(bk_image_, description); }

bool CControl::ReplaceImage(std::optional<ImageDesc>& target, std::wstring_view description) {
  // An empty description removes the image and still reports success.
  if (description.empty()) {
    target.reset();
  } else {
    std::optional<ImageDesc> desc = ParseImageDesc(Narrow(description));
    // Unparsable text keeps the old image, returns false and does not repaint.
    if (!desc) return false;
    target = std::move(desc);
  }
  Invalidate();
  return true;
}

// Returns only the file part of the description.
std::wstring CControl::GetBkImage() const { return bk_image_ ? Widen(bk_image_->file) : std::wstring(); }

void CControl::SetBorderColor(Color color) {
  border_color_ = color;
  Invalidate();
}

void CControl::SetBorderSize(int size) {
  border_size_ = std::max(0, size);
  Invalidate();
}

bool CControl::SetTimer(unsigned id, std::uint32_t period_ms) {
  // False when the control has no manager.
  return manager_ && manager_->SetTimer(this, id, period_ms);
}

void CControl::KillTimer(unsigned id) {
  if (manager_) manager_->KillTimer(this, id);
}

void CControl::Invalidate() {
  // Hidden controls, including those with a hidden ancestor, request no repaint.
  if (manager_ && IsVisible()) manager_->Invalidate(rect_);
}

void CControl::NeedUpdate() {
  if (manager_) manager_->NeedUpdate();
}

void CControl::Notify(const std::wstring& type, std::uintptr_t wParam, std::intptr_t lParam) {
  if (manager_) manager_->SendNotify(this, type, wParam, lParam);
}

void CControl::DoEvent(TEvent& event) {
  using control_state::kHot;
  switch (event.type) {
    // The timer id travels as wParam.
    case EventType::kTimer: Notify(L"timer", event.wParam); break;
    case EventType::kSetFocus:
      state_ |= control_state::kFocused;
      Invalidate();
      Notify(L"setfocus");
      break;
    case EventType::kKillFocus:
      state_ &= ~control_state::kFocused;
      Invalidate();
      Notify(L"killfocus");
      break;
    case EventType::kMouseEnter:
      // Only an enabled control turns hot, but leaving always clears hot.
      if (IsEnabled()) SetState(state_ | kHot);
      break;
    case EventType::kMouseLeave: SetState(state_ & ~kHot); break;
    default:
      // Events a control does not handle go to its parent (a label inside a button
      // row passes the wheel on, for example).
      if (parent_ && event.type == EventType::kScroll) parent_->DoEvent(event);
      break;
  }
}

// Overrides call this first, so hidden or disabled controls never activate.
bool CControl::Activate() { return IsVisible() && IsEnabled(); }

void CControl::DoPaint(cairo_t* cr, const Rect& dirty) {
  // Skipped when the control lies outside the dirty area.
  if (rect_.Intersect(dirty).IsEmpty()) return;
  cairo_save(cr);
  cairo_rectangle(cr, rect_.left, rect_.top, rect_.width(), rect_.height());
  // Clipped so no layer paints outside rect_; the layers go background colour, background image,
  // state image, text, border.
  cairo_clip(cr);
  PaintBkColor(cr);
  PaintBkImage(cr);
  PaintStatusImage(cr);
  PaintText(cr);
  PaintBorder(cr);
  cairo_restore(cr);
}

void CControl::PaintBkColor(cairo_t* cr) { FillRoundRect(cr, rect_, border_round_x_, border_round_y_, bk_color_); }

void CControl::PaintBkImage(cairo_t* cr) { DrawImage(cr, bk_image_); }

void CControl::PaintBorder(cairo_t* cr) {
  DrawBorder(cr, rect_, border_size_, border_color_, border_round_x_, border_round_y_);
}

bool CControl::DrawImage(cairo_t* cr, const std::optional<ImageDesc>& image, const Rect& rect) {
  // False when there is no image, no manager or nothing decoded.
  if (!image || !manager_) return false;
  std::shared_ptr<const Image> decoded = manager_->GetImage(*image);
  if (!decoded) return false;
  SkinUI::DrawImage(cr, decoded.get(), *image, rect);
  return true;
}

namespace {
std::string& ReadingContext() {
  // A single context shared by every control, for the layout being read.
  static std::string context;
  return context;
}
}  // namespace

void SetReadingContext(std::string context) { ReadingContext() = std::move(context); }
const std::string& GetReadingContext() { return ReadingContext(); }

std::string CControl::AttributeContext(std::string_view name) const {
  std::string context = ReadingContext();
  if (context.empty() && manager_) context = manager_->GetLayoutContext();
  // Example: context "main.xml", class Button and name "image" give "main.xml Button.image"; with
  // no context it is just "Button.image".
  return context + (context.empty() ? "" : " ") + Narrow(GetClass()) + "." + std::string(name);
}

void CControl::SetImageAttribute(std::optional<ImageDesc>& target, std::string_view value) {
  // An empty value removes the image.
  if (value.empty()) {
    target.reset();
    Invalidate();
    return;
  }
  std::optional<ImageDesc> desc = ParseImageDesc(value, AttributeContext("image"));
  // A bad description is reported and the old image kept.
  if (!desc) {
    ReportProblem(AttributeContext("image") + ": image description ignored: " + std::string(value));
    return;
  }
  target = std::move(desc);
  Invalidate();
}

Size CControl::MeasureText(std::wstring_view text) const {
  FontSpec font;
  if (manager_) font = manager_->GetFont(font_);
  // Always measured as one line, with the manager's font or a default one.
  return SkinUI::MeasureText(Narrow(text), font, text_format::kSingleLine);
}

void CControl::ApplyAttributeList(std::string_view list) {
  // Each pair goes through the virtual SetAttribute, so subclasses see their own attributes.
  for (const auto& [name, value] : ParseAttributeList(list, AttributeContext("attributes"))) {
    SetAttribute(name, value);
  }
}

void CControl::SetAttribute(std::string_view name, std::string_view value) {
  // In every helper a failed parse leaves the target unchanged.
  auto edges = [&](Edges& target) {
    if (auto parsed = ParseEdges(value)) target = *parsed;
  };
  auto integer = [&](auto setter) {
    if (auto parsed = ParseInt(value)) setter(*parsed);
  };
  auto boolean = [&](bool& target) {
    if (auto parsed = ParseBool(value)) target = *parsed;
  };
  auto color = [&](Color& target) {
    if (auto parsed = ParseColor(value)) target = *parsed;
  };
  if (name == "name") {
    name_ = Widen(value);
  } else if (name == "pos") {
    // "l,t,r,b": for a float control its place in the parent, otherwise its size.
    if (auto pos = ParseEdges(value)) {
      // Example: "10,20,110,50" stores the edges and sets width 100 and height 30; a span of zero
      // or less leaves that fixed size as it was.
      float_pos_ = *pos;
      if (pos->right - pos->left > 0) fixed_width_ = pos->right - pos->left;
      if (pos->bottom - pos->top > 0) fixed_height_ = pos->bottom - pos->top;
    }
  } else if (name == "float") {
    boolean(float_);
  } else if (name == "padding") {
    edges(padding_);
  } else if (name == "width") {
    integer([this](int v) { fixed_width_ = std::max(0, v); });
  } else if (name == "height") {
    integer([this](int v) { fixed_height_ = std::max(0, v); });
  } else if (name == "minwidth") {
    integer([this](int v) { min_width_ = std::max(0, v); });
  } else if (name == "minheight") {
    integer([this](int v) { min_height_ = std::max(0, v); });
  } else if (name == "maxwidth") {
    integer([this](int v) { max_width_ = std::max(0, v); });
  } else if (name == "maxheight") {
    integer([this](int v) { max_height_ = std::max(0, v); });
  } else if (name == "bkcolor") {
    color(bk_color_);
  } else if (name == "bordercolor") {
    color(border_color_);
  } else if (name == "bordersize") {
    integer([this](int v) { border_size_ = std::max(0, v); });
  } else if (name == "borderround") {
    if (auto pair = ParseIntPair(value)) border_round_x_ = pair->first, border_round_y_ = pair->second;
  } else if (name == "bkimage") {
    SetImageAttribute(bk_image_, value);
  } else if (name == "visible") {
    // These set the flags directly, without the focus, layout or repaint work of SetVisible and
    // SetEnabled.
    boolean(visible_);
  } else if (name == "enabled") {
    boolean(enabled_);
  } else if (name == "mouse") {
    boolean(mouse_enabled_);
  } else if (name == "text") {
    // Stored raw without a repaint; GetText resolves "%[id]" later.
    text_ = Widen(value);
  } else if (name == "tooltip") {
    tooltip_ = Widen(value);
  } else if (name == "userdata") {
    user_data_ = Widen(value);
  } else if (name == "font") {
    integer([this](int v) { font_ = v; });
  } else {
    // Keyed by class and attribute name, so each unknown pair is reported once.
    ReportProblemOnce(Narrow(GetClass()) + "." + std::string(name),
                      AttributeContext(name) + ": unknown attribute ignored");
  }
}

}  // namespace SkinUI
