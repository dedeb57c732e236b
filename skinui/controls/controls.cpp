/*
 * Provides text labels, buttons, check boxes and progress bars. Each class reads its own layout
 * attributes by name and passes unknown names to its base. A label draws its text with a style bit
 * set. A button adds mouse capture, a pushed/hot state and per-state images and colours, raising
 * "click" on a release inside it. A check box layers a selected state over the button, with groups
 * where selecting one box deselects the rest. A progress bar draws its foreground image over a
 * width proportional to its value.
 */
#include "skinui/controls/controls.h"

#include <algorithm>

#include "skinui/core/paint_manager.h"

namespace SkinUI {

// --- CLabel ---

CControl* CLabel::GetInterface(std::wstring_view name) {
  return name == L"Label" ? this : CControl::GetInterface(name);
}

void CLabel::SetTextColor(Color color) {
  text_color_ = color;
  // Colour and style setters only repaint (Invalidate); they do not ask for a new layout.
  Invalidate();
}

void CLabel::SetDisabledTextColor(Color color) {
  disabled_text_color_ = color;
  Invalidate();
}

void CLabel::SetTextStyle(unsigned style) {
  text_style_ = style;
  Invalidate();
}

void CLabel::SetTextPadding(const Edges& padding) {
  text_padding_ = padding;
  Invalidate();
}

void CLabel::SetAttribute(std::string_view name, std::string_view value) {
  using namespace text_format;
  // Clears the group's bits before setting one: "right" on a style holding kCenter removes kCenter
  // and adds kRight.
  auto set_bits = [this](unsigned clear, unsigned set) { text_style_ = (text_style_ & ~clear) | set; };
  if (name == "textcolor") {
    if (auto color = ParseColor(value)) text_color_ = *color;
  } else if (name == "disabledtextcolor") {
    if (auto color = ParseColor(value)) disabled_text_color_ = *color;
  } else if (name == "align") {
    // Values are matched without regard to case; an unknown value leaves the style unchanged.
    std::string lower = AsciiLower(value);
    if (lower == "left")
      set_bits(kCenter | kRight, kLeft);
    else if (lower == "center")
      set_bits(kCenter | kRight, kCenter);
    else if (lower == "right")
      set_bits(kCenter | kRight, kRight);
  } else if (name == "valign") {
    std::string lower = AsciiLower(value);
    if (lower == "top")
      set_bits(kVCenter | kBottom, kTop);
    else if (lower == "vcenter" || lower == "center")
      set_bits(kVCenter | kBottom, kVCenter);
    else if (lower == "bottom")
      set_bits(kVCenter | kBottom, kBottom);
  } else if (name == "textpadding") {
    if (auto padding = ParseEdges(value)) text_padding_ = *padding;
  } else if (name == "multiline" || name == "wordbreak") {
    // true trades kSingleLine for kWordBreak and false does the reverse, so the two bits are never
    // both set by this attribute.
    if (auto multi = ParseBool(value)) {
      if (*multi)
        set_bits(kSingleLine, kWordBreak);
      else
        set_bits(kWordBreak, kSingleLine);
    }
  } else if (name == "endellipsis") {
    if (auto ellipsis = ParseBool(value)) set_bits(kEndEllipsis, *ellipsis ? kEndEllipsis : 0);
  } else if (name == "showhtml") {
    // Accepted for compatibility with existing layouts; texts are drawn plain.
  } else {
    CControl::SetAttribute(name, value);
  }
}

Color CLabel::CurrentTextColor() const { return IsEnabled() ? text_color_ : disabled_text_color_; }

void CLabel::PaintText(cairo_t* cr) {
  std::wstring text = GetText();
  // Empty text draws nothing. Without a manager there is no font to resolve, so nothing is drawn
  // either.
  if (text.empty() || !GetManager()) return;
  DrawText(cr, rect_.Deflate(text_padding_), Narrow(text), GetManager()->GetFont(font_), CurrentTextColor(),
           text_style_);
}

// --- CButton ---

CButton::CButton() { text_style_ = text_format::kCenter | text_format::kVCenter | text_format::kSingleLine; }

CControl* CButton::GetInterface(std::wstring_view name) {
  return name == L"Button" ? this : CLabel::GetInterface(name);
}

void CButton::SetAttribute(std::string_view name, std::string_view value) {
  // Only a value that parses replaces the colour; a bad one keeps the previous colour.
  auto color = [&](Color& target) {
    if (auto parsed = ParseColor(value)) target = *parsed;
  };
  if (name == "normalimage")
    SetImageAttribute(normal_image_, value);
  else if (name == "hotimage")
    SetImageAttribute(hot_image_, value);
  else if (name == "pushedimage")
    SetImageAttribute(pushed_image_, value);
  else if (name == "disabledimage")
    SetImageAttribute(disabled_image_, value);
  else if (name == "focusedimage")
    SetImageAttribute(focused_image_, value);
  else if (name == "hottextcolor")
    color(hot_text_color_);
  else if (name == "pushedtextcolor")
    color(pushed_text_color_);
  else if (name == "focusedtextcolor")
    color(focused_text_color_);
  else if (name == "hotbkcolor")
    color(hot_bk_color_);
  else if (name == "pushedbkcolor")
    color(pushed_bk_color_);
  else if (name == "disabledbkcolor")
    color(disabled_bk_color_);
  else if (name == "keyboard") {
    if (auto keyboard = ParseBool(value)) keyboard_ = *keyboard;
  } else
    CLabel::SetAttribute(name, value);
}

bool CButton::SetNormalImage(std::wstring_view d) { return ReplaceImage(normal_image_, d); }
bool CButton::SetHotImage(std::wstring_view d) { return ReplaceImage(hot_image_, d); }
bool CButton::SetPushedImage(std::wstring_view d) { return ReplaceImage(pushed_image_, d); }
bool CButton::SetDisabledImage(std::wstring_view d) { return ReplaceImage(disabled_image_, d); }

void CButton::DoEvent(TEvent& event) {
  using namespace control_state;
  switch (event.type) {
    case EventType::kButtonDown:
    case EventType::kDoubleClick:
      // A double click acts as a second press. The press counts only inside the control and only
      // when it is enabled, and sets both pushed and captured.
      if (rect_.Contains(event.x, event.y) && IsEnabled()) SetState(GetState() | kPushed | kCaptured);
      return;
    case EventType::kMouseMove:
      // While captured, the pushed look follows the pointer in and out. Mouse moves never reach
      // CLabel::DoEvent, captured or not.
      if (GetState() & kCaptured) {
        unsigned state = GetState();
        SetState(rect_.Contains(event.x, event.y) ? (state | kPushed) : (state & ~kPushed));
      }
      return;
    case EventType::kButtonUp:
      if (GetState() & kCaptured) {
        // The position is read before the state is cleared: releasing outside ends the capture
        // without a click.
        bool inside = rect_.Contains(event.x, event.y);
        SetState(GetState() & ~(kPushed | kCaptured));
        if (inside) Activate();
      }
      return;
    default: CLabel::DoEvent(event);
  }
}

bool CButton::Activate() {
  // "click" is raised only when the base Activate succeeds.
  if (!CControl::Activate()) return false;
  Notify(L"click");
  return true;
}

void CButton::PaintBkColor(cairo_t* cr) {
  using namespace control_state;
  Color color = bk_color_;
  // Priority is disabled, then pushed, then hot; a state colour that tests false is treated as
  // unset and falls through to the normal background.
  if (!IsEnabled() && disabled_bk_color_)
    color = disabled_bk_color_;
  else if ((GetState() & kPushed) && pushed_bk_color_)
    color = pushed_bk_color_;
  else if ((GetState() & kHot) && hot_bk_color_)
    color = hot_bk_color_;
  FillRoundRect(cr, rect_, border_round_x_, border_round_y_, color);
}

void CButton::DrawFirst(cairo_t* cr, std::initializer_list<const std::optional<ImageDesc>*> images) {
  for (const std::optional<ImageDesc>* image : images) {
    // The first image that is present and draws successfully wins; if none does, no status image
    // is drawn.
    if (*image && DrawImage(cr, *image)) return;
  }
}

void CButton::PaintStatusImage(cairo_t* cr) {
  using namespace control_state;
  unsigned state = GetState();
  // A pushed button without a pushed image shows its hot image, then its normal one.
  if (!IsEnabled())
    DrawFirst(cr, {&disabled_image_, &normal_image_});
  else if (state & kPushed)
    DrawFirst(cr, {&pushed_image_, &hot_image_, &normal_image_});
  else if (state & kHot)
    DrawFirst(cr, {&hot_image_, &normal_image_});
  else if (state & kFocused)
    DrawFirst(cr, {&focused_image_, &normal_image_});
  else
    DrawFirst(cr, {&normal_image_});
}

Color CButton::CurrentTextColor() const {
  using namespace control_state;
  if (!IsEnabled()) return disabled_text_color_;
  if ((GetState() & kPushed) && pushed_text_color_) return pushed_text_color_;
  // The hot colour also serves a pushed button that has no pushed colour.
  if ((GetState() & (kHot | kPushed)) && hot_text_color_) return hot_text_color_;
  if ((GetState() & kFocused) && focused_text_color_) return focused_text_color_;
  return text_color_;
}

// --- CCheckBox ---

CControl* CCheckBox::GetInterface(std::wstring_view name) {
  return name == L"CheckBox" ? this : CButton::GetInterface(name);
}

void CCheckBox::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "selected") {
    if (auto selected = ParseBool(value)) selected_ = *selected;
  } else if (name == "group") {
    group_ = Widen(value);
  } else if (name == "selectedimage") {
    SetImageAttribute(selected_image_, value);
  } else if (name == "selectedhotimage") {
    SetImageAttribute(selected_hot_image_, value);
  } else if (name == "selectedpushedimage") {
    SetImageAttribute(selected_pushed_image_, value);
  } else if (name == "selecteddisabledimage") {
    SetImageAttribute(selected_disabled_image_, value);
  } else if (name == "selectedtextcolor") {
    if (auto color = ParseColor(value)) selected_text_color_ = *color;
  } else {
    CButton::SetAttribute(name, value);
  }
}

bool CCheckBox::Activate() {
  if (!CButton::Activate()) return false;
  // "click" is raised before the selection changes. An ungrouped box toggles; a grouped box only
  // ever selects, so clicking a selected grouped box leaves it selected.
  Selected(group_.empty() ? !selected_ : true);
  return true;
}

void CCheckBox::Selected(bool selected, bool trigger_event) {
  // An unchanged selection raises no event.
  if (selected_ == selected) return;
  selected_ = selected;
  Invalidate();
  if (selected_ && !group_.empty() && GetManager() && GetManager()->GetRoot()) {
    std::vector<CCheckBox*> others;
    // Walks the whole tree from the root. The callback only collects boxes of the same group and
    // returns false for every control.
    GetManager()->GetRoot()->Find([this, &others](CControl* control) {
      auto* box = static_cast<CCheckBox*>(control->GetInterface(L"CheckBox"));
      // Boxes are collected first and deselected after the walk, so their "selectchanged"
      // notifications run outside Find.
      if (box && box != this && box->group_ == group_ && box->selected_) others.push_back(box);
      return false;
    });
    // Deselecting does not walk the tree again, because the group search runs only for a box
    // becoming selected.
    for (CCheckBox* other : others) other->Selected(false, trigger_event);
  }
  if (trigger_event) Notify(L"selectchanged", selected_ ? 1 : 0);
}

void CCheckBox::PaintStatusImage(cairo_t* cr) {
  using namespace control_state;
  if (!selected_) {
    CButton::PaintStatusImage(cr);
    return;
  }
  unsigned state = GetState();
  if (!IsEnabled())
    DrawFirst(cr, {&selected_disabled_image_, &selected_image_, &normal_image_});
  else if (state & kPushed)
    DrawFirst(cr, {&selected_pushed_image_, &selected_hot_image_, &selected_image_});
  else if (state & kHot)
    DrawFirst(cr, {&selected_hot_image_, &selected_image_});
  else
    DrawFirst(cr, {&selected_image_, &normal_image_});
}

Color CCheckBox::CurrentTextColor() const {
  // The selected text colour applies only while enabled; a disabled selected box uses the button's
  // disabled colour.
  if (selected_ && selected_text_color_ && IsEnabled()) return selected_text_color_;
  return CButton::CurrentTextColor();
}

// --- CProgress ---

CProgress::CProgress() { text_style_ = text_format::kCenter | text_format::kVCenter | text_format::kSingleLine; }

CControl* CProgress::GetInterface(std::wstring_view name) {
  return name == L"Progress" ? this : CLabel::GetInterface(name);
}

void CProgress::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "min") {
    if (auto number = ParseInt(value)) min_ = *number;
  } else if (name == "max") {
    if (auto number = ParseInt(value)) max_ = *number;
  } else if (name == "value") {
    if (auto number = ParseInt(value)) value_ = *number;
  } else if (name == "foreimage") {
    SetImageAttribute(fore_image_, value);
  } else if (name == "isstretchfore") {
    if (auto stretch = ParseBool(value)) stretch_fore_ = *stretch;
  } else if (name == "hor") {
    // Horizontal bars only; accepted for existing layouts.
  } else {
    CLabel::SetAttribute(name, value);
  }
  // Runs after every attribute, so a range min=10 max=5 becomes max 11.
  if (max_ <= min_) max_ = min_ + 1;
  // Because clamping follows each attribute, a value given before a wider max is clamped to the
  // max in force at that moment.
  value_ = std::clamp(value_, min_, max_);
}

void CProgress::SetValue(int value) {
  value = std::clamp(value, min_, max_);
  // Clamping happens first, so a repeated out-of-range value causes no repaint.
  if (value == value_) return;
  value_ = value;
  Invalidate();
}

bool CProgress::SetForeImage(std::wstring_view description) { return ReplaceImage(fore_image_, description); }

void CProgress::PaintStatusImage(cairo_t* cr) {
  // At or below the minimum nothing is drawn, which also avoids a zero-width clip.
  if (!fore_image_ || value_ <= min_) return;
  // The product is taken in 64 bits before dividing. Example: width 200, range 0 to 100, value 25
  // gives 50 pixels.
  int filled = static_cast<int>(static_cast<long long>(rect_.width()) * (value_ - min_) / (max_ - min_));
  Rect part{rect_.left, rect_.top, rect_.left + filled, rect_.bottom};
  if (stretch_fore_) {
    DrawImage(cr, fore_image_, part);
    return;
  }
  // Without stretching, the full-size image is drawn over the whole bar and clipped to the filled
  // part, so the fill reveals the image rather than squashing it.
  cairo_save(cr);
  cairo_rectangle(cr, part.left, part.top, part.width(), part.height());
  cairo_clip(cr);
  DrawImage(cr, fore_image_, rect_);
  cairo_restore(cr);
}

}  // namespace SkinUI
