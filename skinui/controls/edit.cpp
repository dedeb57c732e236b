/*
 * Implements the one-line text field and the combo box. The field keeps its text with a caret and
 * an anchor as character indexes clamped to the text's length. DoEvent moves them through
 * MoveCaret and SetSel, or changes the text through ReplaceSel, which raises "textchanged" only
 * when the text really differs. Painting measures caret slots with Positions and shifts scroll_ so
 * the caret stays visible, and the input-method rectangle follows the caret while the field has
 * the focus. The combo owns its items outside the window tree and opens its list by making itself
 * the manager's overlay; DoEvent and DoPaintOverlay then hit-test and draw the items through
 * DropRect.
 */
#include "skinui/controls/edit.h"

#include <algorithm>

#include "skinui/core/native_window.h"

namespace SkinUI {

CEdit::CEdit() {
  text_style_ = text_format::kLeft | text_format::kVCenter | text_format::kSingleLine;
  // TextRect deflates rect_ by this padding, so the text, selection and caret keep 4 pixels off
  // the field's sides.
  text_padding_ = {4, 0, 4, 0};
}

CControl* CEdit::GetInterface(std::wstring_view name) { return name == L"Edit" ? this : CLabel::GetInterface(name); }

void CEdit::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "maxchar") {
    // Negative values become 0, and 0 means no limit, since SetText and ReplaceSel only cut when
    // max_char_ > 0. The value is stored directly, so text loaded earlier is not cut here, unlike
    // with SetMaxChar.
    if (auto number = ParseInt(value)) max_char_ = std::max(0, *number);
  } else if (name == "readonly") {
    if (auto flag = ParseBool(value)) read_only_ = *flag;
  } else if (name == "password") {
    if (auto flag = ParseBool(value)) password_ = *flag;
  } else if (name == "normalimage") {
    SetImageAttribute(normal_image_, value);
  } else if (name == "hotimage") {
    SetImageAttribute(hot_image_, value);
  } else if (name == "focusedimage") {
    SetImageAttribute(focused_image_, value);
  } else if (name == "disabledimage") {
    SetImageAttribute(disabled_image_, value);
  } else if (name == "selectedbkcolor") {
    if (auto color = ParseColor(value)) selected_bk_color_ = *color;
  } else if (name == "text") {
    // Goes through SetText rather than the label's attribute, so the length limit and the caret
    // reset apply.
    SetText(Widen(value));
  } else {
    CLabel::SetAttribute(name, value);
  }
}

void CEdit::SetText(std::wstring text) {
  // Cuts by wchar_t count: with a limit of 5, "abcdefg" becomes "abcde", and the caret and anchor
  // both end at 5.
  if (max_char_ > 0 && text.size() > static_cast<std::size_t>(max_char_))
    text.resize(static_cast<std::size_t>(max_char_));
  text_ = std::move(text);
  caret_ = anchor_ = text_.size();
  scroll_ = 0;
  Invalidate();
}

void CEdit::SetMaxChar(int max_char) {
  max_char_ = std::max(0, max_char);
  // Re-runs SetText on the current text only when it is too long, which cuts it and moves the
  // caret to the end.
  if (max_char_ > 0 && text_.size() > static_cast<std::size_t>(max_char_)) SetText(text_);
}

void CEdit::SetSel(std::size_t anchor, std::size_t caret) {
  // Each end is clamped on its own, and the anchor may lie after the caret, so a selection can run
  // either way.
  anchor_ = std::min(anchor, text_.size());
  caret_ = std::min(caret, text_.size());
  UpdateImeRect();
  Invalidate();
}

std::wstring CEdit::GetSelectedText() const {
  // The ends are ordered because the anchor can be after the caret.
  std::size_t from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
  return text_.substr(from, to - from);
}

// One '*' per character keeps the positions aligned index for index with text_.
std::wstring CEdit::DisplayText() const { return password_ ? std::wstring(text_.size(), L'*') : text_; }

std::vector<int> CEdit::Positions() const {
  FontSpec font = GetManager() ? GetManager()->GetFont(font_) : FontSpec{};
  // Measured on the UTF-8 of the shown text, with a default font when there is no manager. Callers
  // treat entry i as the x offset of caret slot i from the text's left edge.
  return CaretPositions(Narrow(DisplayText()), font);
}

std::size_t CEdit::IndexAt(int x) const {
  std::vector<int> positions = Positions();
  // Converts window x to text-local x: with a text left of 10, scroll_ 30 and a click at 50, local
  // is 70.
  int local = x - TextRect().left + scroll_;
  std::size_t best = 0;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    // The strict comparison keeps the earlier index when two slots are equally near.
    if (std::abs(positions[i] - local) < std::abs(positions[best] - local)) best = i;
  }
  return std::min(best, text_.size());
}

void CEdit::MoveCaret(std::size_t caret, bool extend) {
  caret_ = std::min(caret, text_.size());
  // With extend the anchor stays put, so the selection grows; without it the selection collapses
  // at the caret.
  if (!extend) anchor_ = caret_;
  UpdateImeRect();
  Invalidate();
}

void CEdit::UpdateImeRect() {
  if (!GetManager() || !GetManager()->GetSurface() || !IsFocused()) return;
  std::vector<int> positions = Positions();
  Rect text_rect = TextRect();
  Edges insets = GetManager()->GetFrameInsets();
  // The caret's window x, with its index clamped to the last measured slot.
  int x = text_rect.left + positions[std::min(caret_, positions.size() - 1)] - scroll_;
  // Frame insets shift the rectangle into surface coordinates; it is 1 pixel wide and as tall as
  // the text area.
  GetManager()->GetSurface()->SetImeCursorRect({x + insets.left, text_rect.top + insets.top, 1, text_rect.height()});
}

// Raises nothing, ignores read-only and does not repaint; ReplaceSel and its callers take care of
// these.
void CEdit::DeleteSelection() {
  std::size_t from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
  text_.erase(from, to - from);
  caret_ = anchor_ = from;
}

void CEdit::ReplaceSel(std::wstring_view text) {
  // Typing, pasting, cutting, Backspace and Delete all end here, so a read-only field blocks every
  // edit.
  if (read_only_) return;
  // The copy lets the notification fire only on a real change; Backspace at index 0 with no
  // selection changes nothing and raises nothing.
  std::wstring old = text_;
  DeleteSelection();
  std::wstring insert(text);
  if (max_char_ > 0) {
    const auto limit = static_cast<std::size_t>(max_char_);  // positive here
    // Room is counted after the deletion: with a limit of 10, 8 characters left and a 5-character
    // paste, only 2 are inserted.
    std::size_t room = text_.size() >= limit ? 0 : limit - text_.size();
    if (insert.size() > room) insert.resize(room);
  }
  // DeleteSelection left the caret at the selection's start, so the insert replaces the selection
  // in place.
  text_.insert(caret_, insert);
  caret_ += insert.size();
  anchor_ = caret_;
  UpdateImeRect();
  Invalidate();
  if (text_ != old) Notify(L"textchanged");
}

void CEdit::DoEvent(TEvent& event) {
  using host::modifier::kControl;
  using host::modifier::kShift;
  // May be null; the clipboard shortcuts check it before use.
  host::Host* host = host::Current();
  switch (event.type) {
    case EventType::kButtonDown:
      // Shift+click extends from the existing anchor; dragging_ makes later moves extend the
      // selection.
      MoveCaret(IndexAt(event.x), (event.modifiers & kShift) != 0);
      dragging_ = true;
      return;
    // A double-click always selects the whole text.
    case EventType::kDoubleClick: SetSel(0, text_.size()); return;
    case EventType::kMouseMove:
      if (dragging_) MoveCaret(IndexAt(event.x), true);
      return;
    // Releasing any button ends the drag; losing the focus ends it too.
    case EventType::kButtonUp: dragging_ = false; return;
    case EventType::kSetFocus:
      CLabel::DoEvent(event);
      // Turns on text input at the surface so typed characters arrive as kChar events.
      if (GetManager() && GetManager()->GetSurface()) GetManager()->GetSurface()->SetTextInputActive(true);
      UpdateImeRect();
      return;
    case EventType::kKillFocus:
      if (GetManager() && GetManager()->GetSurface()) GetManager()->GetSurface()->SetTextInputActive(false);
      dragging_ = false;
      CLabel::DoEvent(event);
      return;
    case EventType::kChar:
      // Skips control characters and DEL; Backspace, Return and the rest are handled as kKeyDown.
      if (event.key >= 0x20 && event.key != 0x7F) ReplaceSel(std::wstring(1, static_cast<wchar_t>(event.key)));
      return;
    case EventType::kKeyDown: {
      bool shift = (event.modifiers & kShift) != 0;
      bool control = (event.modifiers & kControl) != 0;
      switch (event.key) {
        case host::key::kLeft:
          // With a selection and no Shift, Left collapses to the selection's left end instead of
          // moving one character.
          if (!shift && anchor_ != caret_)
            MoveCaret(std::min(anchor_, caret_), false);
          else
            MoveCaret(caret_ > 0 ? caret_ - 1 : 0, shift);
          return;
        case host::key::kRight:
          if (!shift && anchor_ != caret_)
            MoveCaret(std::max(anchor_, caret_), false);
          else
            MoveCaret(caret_ + 1, shift);
          return;
        case host::key::kHome: MoveCaret(0, shift); return;
        case host::key::kEnd: MoveCaret(text_.size(), shift); return;
        case host::key::kBack:
          // With no selection, this selects the character before the caret so that ReplaceSel
          // deletes it; at index 0 the selection stays empty.
          if (anchor_ == caret_ && caret_ > 0) anchor_ = caret_ - 1;
          ReplaceSel(L"");
          return;
        case host::key::kDelete:
          if (anchor_ == caret_ && caret_ < text_.size()) anchor_ = caret_ + 1;
          ReplaceSel(L"");
          return;
        // Return only notifies; the text is unchanged.
        case host::key::kReturn: Notify(L"return"); return;
        case 'A':
          if (control) SetSel(0, text_.size());
          return;
        case 'C':
        case 'X':
          // Needs a non-empty selection; a password field never copies or cuts.
          if (control && host && anchor_ != caret_ && !password_) {
            host->SetClipboardText(Narrow(GetSelectedText()));
            // Cut is copy followed by an empty ReplaceSel, so it raises "textchanged", and in a
            // read-only field it only copies.
            if (event.key == 'X') ReplaceSel(L"");
          }
          return;
        case 'V':
          if (control && host) {
            // One line only: a pasted line break ends the paste.
            std::wstring pasted = Widen(host->GetClipboardText());
            // find_first_of gives npos when there is no break, and substr then keeps everything;
            // "ab\r\ncd" pastes as "ab".
            pasted = pasted.substr(0, pasted.find_first_of(L"\r\n"));
            ReplaceSel(pasted);
          }
          return;
        default: return;
      }
    }
    // Mouse enter and leave, timers and scrolling reach the base handling.
    default: CLabel::DoEvent(event);
  }
}

void CEdit::PaintStatusImage(cairo_t* cr) {
  using namespace control_state;
  const std::optional<ImageDesc>* image = &normal_image_;
  // The priority is disabled, focused, hot, then normal; a state whose image is unset falls back
  // to the next.
  if (!IsEnabled() && disabled_image_)
    image = &disabled_image_;
  else if ((GetState() & kFocused) && focused_image_)
    image = &focused_image_;
  else if ((GetState() & kHot) && hot_image_)
    image = &hot_image_;
  DrawImage(cr, *image);
}

void CEdit::PaintText(cairo_t* cr) {
  if (!GetManager()) return;
  Rect text_rect = TextRect();
  std::vector<int> positions = Positions();
  int caret_x = positions[std::min(caret_, positions.size() - 1)];
  // Keep the caret inside the field.
  int room = std::max(1, text_rect.width() - 1);
  // Example: a 100-pixel text width gives a room of 99, so a caret at 150 with scroll_ 0 sets
  // scroll_ to 51. This runs during paint, so IndexAt and UpdateImeRect see the scroll of the last
  // paint.
  if (caret_x - scroll_ > room) scroll_ = caret_x - room;
  // Moving back to a caret at 20 while scroll_ is 51 gives -31, so scroll_ becomes 20.
  if (caret_x - scroll_ < 0) scroll_ = caret_x;
  cairo_save(cr);
  cairo_rectangle(cr, text_rect.left, text_rect.top, text_rect.width(), text_rect.height());
  // The clip keeps the shifted text inside the text area.
  cairo_clip(cr);
  // The selection shows only while the field has the focus, inset 2 pixels at the top and bottom.
  if (anchor_ != caret_ && IsFocused()) {
    int from = positions[std::min(anchor_, caret_)], to = positions[std::max(anchor_, caret_)];
    FillRect(cr,
             {text_rect.left + from - scroll_, text_rect.top + 2, text_rect.left + to - scroll_, text_rect.bottom - 2},
             selected_bk_color_);
  }
  // Starts the text scroll_ pixels to the left with a far right edge, so DrawText lays out the
  // whole line and the clip bounds it.
  Rect shifted{text_rect.left - scroll_, text_rect.top, text_rect.right + 10000, text_rect.bottom};
  // Centring, right alignment, word breaks and ellipsis are stripped, because the caret positions
  // assume left-aligned single-line text.
  unsigned style = (text_style_ & ~(text_format::kCenter | text_format::kRight | text_format::kWordBreak |
                                    text_format::kEndEllipsis)) |
                   text_format::kSingleLine;
  DrawText(cr, shifted, Narrow(DisplayText()), GetManager()->GetFont(font_), CurrentTextColor(), style);
  if (IsFocused() && !read_only_) {
    FontSpec font = GetManager()->GetFont(font_);
    // Example: a text area 30 high and a 12-pixel font give a 16-pixel caret placed 7 pixels down.
    int height = std::min(text_rect.height(), font.size_px + 4);
    int top = text_rect.top + (text_rect.height() - height) / 2;
    FillRect(cr, {text_rect.left + caret_x - scroll_, top, text_rect.left + caret_x - scroll_ + 1, top + height},
             CurrentTextColor());
  }
  cairo_restore(cr);
}

// --- combo box ---

CControl* CListLabelElement::GetInterface(std::wstring_view name) {
  // Answering to this name is what lets CCombo::Add accept the control.
  return name == L"ListLabelElement" ? this : CLabel::GetInterface(name);
}

CControl* CCombo::GetInterface(std::wstring_view name) { return name == L"Combo" ? this : CButton::GetInterface(name); }

void CCombo::SetAttribute(std::string_view name, std::string_view value) {
  auto color = [&](Color& target) {
    if (auto parsed = ParseColor(value)) target = *parsed;
  };
  if (name == "selectedid") {
    // Stored unchecked; GetText checks the range before using it.
    if (auto index = ParseInt(value)) cur_sel_ = *index;
  } else if (name == "itemheight") {
    // At least 8 pixels per item.
    if (auto height = ParseInt(value)) item_height_ = std::max(8, *height);
  } else if (name == "itemfont") {
    // -1, the default, makes DoPaintOverlay use the combo's own font.
    if (auto font = ParseInt(value)) item_font_ = *font;
  } else if (name == "itembkcolor") {
    color(item_bk_color_);
  } else if (name == "itemhotbkcolor") {
    color(item_hot_bk_color_);
  } else if (name == "itemtextcolor") {
    color(item_text_color_);
  } else if (name == "dropbordercolor") {
    color(drop_border_color_);
  } else {
    CButton::SetAttribute(name, value);
  }
}

void CCombo::SetManager(CPaintManager* manager, CControl* parent, bool init) {
  CButton::SetManager(manager, parent, init);
  // Items are not part of the window's tree: they are found through the combo.
  for (auto& item : items_) item->SetManager(nullptr, this, false);
}

bool CCombo::Add(std::unique_ptr<CControl> child) {
  // Rejects anything else, and the rejected control is destroyed with the parameter.
  if (!child || !child->GetInterface(L"ListLabelElement")) return false;
  items_.push_back(std::move(child));
  items_.back()->SetManager(nullptr, this, false);
  // The first item added is selected when nothing is selected yet.
  if (cur_sel_ < 0 && items_.size() == 1) cur_sel_ = 0;
  Invalidate();
  return true;
}

std::wstring CCombo::GetItemText(std::size_t index) const {
  return index < items_.size() ? items_[index]->GetText() : std::wstring();
}

std::wstring CCombo::GetText() const {
  // Shows the selected item's text, or the button's own text when the selection is out of range.
  if (cur_sel_ >= 0 && static_cast<std::size_t>(cur_sel_) < items_.size())
    return GetItemText(static_cast<std::size_t>(cur_sel_));
  return CButton::GetText();
}

bool CCombo::SelectItem(int index, bool trigger_event) {
  if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return false;
  // Counts as success without an event.
  if (index == cur_sel_) return true;
  int old = cur_sel_;
  cur_sel_ = index;
  Invalidate();
  // lParam is the old index, which is -1 when nothing was selected before.
  if (trigger_event) Notify(L"itemselect", static_cast<std::uintptr_t>(index), old);
  return true;
}

// Being dropped is not a separate flag: it means the manager's overlay is this combo.
bool CCombo::IsDropped() const { return GetManager() && GetManager()->GetOverlay() == this; }

Rect CCombo::DropRect() {
  // One row per item plus 2 pixels for the border.
  int height = item_height_ * static_cast<int>(items_.size()) + 2;
  Rect client = GetManager() ? GetManager()->GetClientRect() : Rect{};
  Rect below{rect_.left, rect_.bottom, rect_.right, rect_.bottom + height};
  // Opens below unless that passes the client bottom while there is room above. Example: 5 items
  // of 24 give 122; with the combo at 300..400 and a client bottom of 480, the list opens at
  // 178..300.
  if (below.bottom <= client.bottom || rect_.top - height < 0) return below;
  return {rect_.left, rect_.top - height, rect_.right, rect_.top};
}

bool CCombo::Activate() {
  // Fails when hidden, disabled, detached or empty.
  if (!CControl::Activate() || !GetManager() || items_.empty()) return false;
  if (IsDropped()) {
    GetManager()->SetOverlay(nullptr, {});
  } else {
    // The highlight starts on the current selection.
    hot_item_ = cur_sel_;
    GetManager()->SetOverlay(this, DropRect());
  }
  return true;
}

int CCombo::ItemAt(int y) {
  Rect drop = DropRect();
  // Skips the 1-pixel top border: with a drop top of 178, y 230 gives (230 - 179) / 24 = 2.
  int index = (y - drop.top - 1) / item_height_;
  return index >= 0 && static_cast<std::size_t>(index) < items_.size() ? index : -1;
}

void CCombo::DoEvent(TEvent& event) {
  if (IsDropped()) {
    Rect drop = DropRect();
    // Only the list area is repainted, and only when the hot row changes.
    if (event.type == EventType::kMouseMove && drop.Contains(event.x, event.y)) {
      int hot = ItemAt(event.y);
      if (hot != hot_item_) {
        hot_item_ = hot;
        GetManager()->Invalidate(drop);
      }
      return;
    }
    // Presses inside the list are swallowed; the choice happens on release.
    if (event.type == EventType::kButtonDown && drop.Contains(event.x, event.y)) return;
    if (event.type == EventType::kButtonUp && drop.Contains(event.x, event.y)) {
      int chosen = ItemAt(event.y);
      // The list closes before the selection, so an "itemselect" handler sees the combo closed.
      GetManager()->SetOverlay(nullptr, {});
      if (chosen >= 0) SelectItem(chosen);
      return;
    }
  }
  if (event.type == EventType::kKeyDown && (event.key == host::key::kUp || event.key == host::key::kDown)) {
    // SelectItem rejects out-of-range indexes, so the selection stops at both ends; Down from -1
    // selects 0.
    SelectItem(cur_sel_ + (event.key == host::key::kDown ? 1 : -1));
    return;
  }
  CButton::DoEvent(event);
}

void CCombo::DoPaintOverlay(cairo_t* cr) {
  if (!GetManager()) return;
  Rect drop = DropRect();
  FillRect(cr, drop, item_bk_color_);
  DrawBorder(cr, drop, 1, drop_border_color_);
  // A separate item font is used when one is set, otherwise the combo's own font.
  const FontSpec& font = GetManager()->GetFont(item_font_ >= 0 ? item_font_ : font_);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    // Rows are stacked inside the 1-pixel border, matching ItemAt.
    Rect item{drop.left + 1, drop.top + 1 + static_cast<int>(i) * item_height_, drop.right - 1,
              drop.top + 1 + static_cast<int>(i + 1) * item_height_};
    if (static_cast<int>(i) == hot_item_) FillRect(cr, item, item_hot_bk_color_);
    // The combo's text padding applies to the items, or 4 pixels on each side when it is empty.
    DrawText(cr, item.Deflate(text_padding_.IsEmpty() ? Edges{4, 0, 4, 0} : text_padding_), Narrow(GetItemText(i)),
             font, item_text_color_, text_format::kLeft | text_format::kVCenter | text_format::kSingleLine);
  }
}

}  // namespace SkinUI
