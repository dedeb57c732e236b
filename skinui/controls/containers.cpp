/*
 * Containers own their children through unique_ptr in items_, so removing a child destroys it.
 * Adding a child hands it this container's paint manager and marks the layout for update. SetPos
 * stores the rectangle and passes the area inside the inset to the virtual LayoutChildren. The
 * base version stretches every child over that area, the box layouts run LayoutLine along one
 * axis, and the tab layout sizes its visible page. DoPaint clips to the container's rectangle
 * before painting visible children, so no child draws outside it.
 */
#include "skinui/controls/containers.h"

#include <algorithm>

#include "skinui/core/paint_manager.h"

namespace SkinUI {

// Each GetInterface answers its own class name and otherwise defers to its base, so a CTabLayout
// also answers "Container".
CControl* CContainer::GetInterface(std::wstring_view name) {
  return name == L"Container" ? this : CControl::GetInterface(name);
}
CControl* CVerticalLayout::GetInterface(std::wstring_view name) {
  return name == L"VerticalLayout" ? this : CContainer::GetInterface(name);
}
CControl* CHorizontalLayout::GetInterface(std::wstring_view name) {
  return name == L"HorizontalLayout" ? this : CContainer::GetInterface(name);
}
CControl* CTabLayout::GetInterface(std::wstring_view name) {
  return name == L"TabLayout" ? this : CContainer::GetInterface(name);
}

CControl* CContainer::GetItemAt(std::size_t index) const {
  // An index past the end yields nullptr, not an exception.
  return index < items_.size() ? items_[index].get() : nullptr;
}

bool CContainer::Add(std::unique_ptr<CControl> child) { return AddAt(std::move(child), items_.size()); }

bool CContainer::AddAt(std::unique_ptr<CControl> child, std::size_t index) {
  if (!child) return false;
  // An index past the end appends: AddAt(child, 99) with three items inserts at position 3.
  index = std::min(index, items_.size());
  // The raw pointer is taken first because `child` is empty once moved into the vector.
  CControl* raw = child.get();
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(child));
  // The child is initialised only when a manager is already attached; otherwise it is initialised
  // later when SetManager reaches this container.
  raw->SetManager(GetManager(), this, GetManager() != nullptr);
  NeedUpdate();
  return true;
}

bool CContainer::Remove(CControl* child) {
  // Children are matched by pointer identity; erasing the unique_ptr destroys the child.
  auto found = std::find_if(items_.begin(), items_.end(), [child](const auto& item) { return item.get() == child; });
  if (found == items_.end()) return false;
  items_.erase(found);
  NeedUpdate();
  return true;
}

void CContainer::RemoveAll() {
  items_.clear();
  NeedUpdate();
}

int CContainer::GetItemIndex(const CControl* child) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].get() == child) return static_cast<int>(i);
  }
  return -1;
}

void CContainer::SetManager(CPaintManager* manager, CControl* parent, bool init) {
  CControl::SetManager(manager, parent, init);
  // Children always get this container as their parent, not the `parent` passed in, so the call
  // works recursively down the tree.
  for (auto& item : items_) item->SetManager(manager, this, init);
}

void CContainer::SetInset(const Edges& inset) {
  inset_ = inset;
  NeedUpdate();
}

void CContainer::SetChildPadding(int padding) {
  child_padding_ = padding;
  NeedUpdate();
}

void CContainer::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "inset") {
    // Values that fail to parse leave the field unchanged. Unlike SetInset and SetChildPadding,
    // these do not call NeedUpdate.
    if (auto inset = ParseEdges(value)) inset_ = *inset;
  } else if (name == "childpadding") {
    if (auto padding = ParseInt(value)) child_padding_ = *padding;
  } else {
    CControl::SetAttribute(name, value);
  }
}

void CContainer::SetPos(const Rect& rect) {
  // Children are placed again even when this rectangle stays: one of them may have
  // changed size or visibility.
  CControl::SetPos(rect);
  LayoutChildren(rect.Deflate(inset_));
}

void CContainer::LayoutChildren(const Rect& area) {
  for (auto& item : items_) {
    if (!item->GetOwnVisible()) continue;
    if (item->IsFloat()) {
      PlaceFloat(item.get());
      continue;
    }
    // In the base container every non-float child gets the same area less its own padding, so the
    // children overlap.
    item->SetPos(area.Deflate(item->GetPadding()));
  }
}

void CContainer::PlaceFloat(CControl* child) {
  const Edges& pos = child->GetFloatPos();
  // With pos {10, 5, 110, 45} and no fixed size the child is 100 by 40, placed 10 right and 5 down
  // from this container's corner.
  int width = child->GetFixedWidth() > 0 ? child->GetFixedWidth() : pos.right - pos.left;
  int height = child->GetFixedHeight() > 0 ? child->GetFixedHeight() : pos.bottom - pos.top;
  int left = rect_.left + pos.left;
  int top = rect_.top + pos.top;
  // A pos whose right lies left of its left gives width 0 rather than an inverted rectangle.
  child->SetPos({left, top, left + std::max(0, width), top + std::max(0, height)});
}

void CContainer::LayoutLine(const Rect& area, bool vertical) {
  // Along: the axis children follow each other on; across: the other one.
  auto along = [vertical](const Size& size) { return vertical ? size.cy : size.cx; };
  auto across = [vertical](const Size& size) { return vertical ? size.cx : size.cy; };
  auto min_along = [vertical](CControl* c) { return vertical ? c->GetMinHeight() : c->GetMinWidth(); };
  auto max_along = [vertical](CControl* c) { return vertical ? c->GetMaxHeight() : c->GetMaxWidth(); };
  auto min_across = [vertical](CControl* c) { return vertical ? c->GetMinWidth() : c->GetMinHeight(); };
  auto max_across = [vertical](CControl* c) { return vertical ? c->GetMaxWidth() : c->GetMaxHeight(); };
  auto pad_before = [vertical](const Edges& p) { return vertical ? p.top : p.left; };
  auto pad_after = [vertical](const Edges& p) { return vertical ? p.bottom : p.right; };
  auto pad_start = [vertical](const Edges& p) { return vertical ? p.left : p.top; };
  auto pad_end = [vertical](const Edges& p) { return vertical ? p.right : p.bottom; };
  // The minimum wins when the maximum is below it: clamp(50, 20, 10) gives 20.
  auto clamp = [](int value, int low, int high) { return std::max(low, std::min(value, std::max(low, high))); };

  const int area_along = vertical ? area.height() : area.width();
  const int area_across = vertical ? area.width() : area.height();
  struct Entry {
    CControl* control;
    Size wanted;
  };
  std::vector<Entry> flow;
  int fixed_total = 0;
  int automatic = 0;
  for (auto& item : items_) {
    if (!item->GetOwnVisible()) continue;
    if (item->IsFloat()) {
      PlaceFloat(item.get());
      continue;
    }
    // Each child is measured against the whole area, not against the space still left.
    Size wanted = item->EstimateSize({area.width(), area.height()});
    const Edges& padding = item->GetPadding();
    // Paddings along the axis count as fixed space for every child, whether or not it has a fixed
    // length.
    fixed_total += pad_before(padding) + pad_after(padding);
    if (along(wanted) > 0)
      fixed_total += clamp(along(wanted), min_along(item.get()), max_along(item.get()));
    else
      ++automatic;
    flow.push_back({item.get(), wanted});
  }
  if (flow.empty()) return;
  int gaps = child_padding_ * static_cast<int>(flow.size() - 1);
  // Never negative: when fixed children overflow the area, automatic children share 0 and end at
  // their minimum.
  int shared = std::max(0, area_along - fixed_total - gaps);
  int each = automatic > 0 ? shared / automatic : 0;
  // Example: area 301 long, one fixed child of 100, two automatic children, child padding 5: gaps
  // 10, shared 191, each 95, remainder 1.
  int remainder = automatic > 0 ? shared - each * automatic : 0;
  int seen_automatic = 0;
  int cursor = vertical ? area.top : area.left;
  for (const Entry& entry : flow) {
    CControl* child = entry.control;
    const Edges& padding = child->GetPadding();
    int length = along(entry.wanted);
    if (length > 0) {
      length = clamp(length, min_along(child), max_along(child));
    } else {
      ++seen_automatic;
      // The remainder goes to the last automatic child (96 in the example). Space gained or lost
      // by clamping one child is not passed on to the others.
      length = clamp(each + (seen_automatic == automatic ? remainder : 0), min_along(child), max_along(child));
    }
    int breadth = across(entry.wanted);
    // A child without a breadth fills the area across, less its padding on both sides.
    if (breadth <= 0) breadth = area_across - pad_start(padding) - pad_end(padding);
    breadth = clamp(breadth, min_across(child), max_across(child));
    cursor += pad_before(padding);
    int start = (vertical ? area.left : area.top) + pad_start(padding);
    if (vertical)
      child->SetPos({start, cursor, start + breadth, cursor + length});
    else
      child->SetPos({cursor, start, cursor + length, start + breadth});
    // Child padding is also added after the last child; the cursor is not read again, so it has no
    // effect.
    cursor += length + pad_after(padding) + child_padding_;
  }
}

void CContainer::DoPaint(cairo_t* cr, const Rect& dirty) {
  // Nothing is painted, not even the container's own background, when its rectangle misses the
  // dirty area.
  if (rect_.Intersect(dirty).IsEmpty()) return;
  CControl::DoPaint(cr, dirty);
  // save/restore brackets the clip, so it is lifted before painting returns to the parent.
  cairo_save(cr);
  cairo_rectangle(cr, rect_.left, rect_.top, rect_.width(), rect_.height());
  cairo_clip(cr);
  for (auto& item : items_) {
    if (item->GetOwnVisible()) item->DoPaint(cr, dirty);
  }
  cairo_restore(cr);
}

bool CTabLayout::Add(std::unique_ptr<CControl> child) {
  if (!child) return false;
  // A page is visible only when its index equals the current selection: with cur_sel_ 0 the first
  // page added is shown and later ones hidden.
  child->SetVisible(static_cast<int>(items_.size()) == cur_sel_);
  return CContainer::Add(std::move(child));
}

void CTabLayout::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "selectedid") {
    if (auto index = ParseInt(value)) {
      // No range check, event or NeedUpdate here; an index outside the pages hides every page.
      cur_sel_ = *index;
      for (std::size_t i = 0; i < items_.size(); ++i) items_[i]->SetVisible(static_cast<int>(i) == cur_sel_);
    }
  } else {
    CContainer::SetAttribute(name, value);
  }
}

bool CTabLayout::SelectItem(int index, bool trigger_event) {
  if (index < 0 || index >= static_cast<int>(items_.size())) return false;
  // Reselecting the current page returns true without an event.
  if (index == cur_sel_) return true;
  int old = cur_sel_;
  cur_sel_ = index;
  for (std::size_t i = 0; i < items_.size(); ++i) items_[i]->SetVisible(static_cast<int>(i) == cur_sel_);
  NeedUpdate();
  if (trigger_event) Notify(L"tabselect", static_cast<std::uintptr_t>(cur_sel_), old);
  return true;
}

bool CTabLayout::SelectItem(CControl* page, bool trigger_event) {
  int index = GetItemIndex(page);
  // A page that is not a child gives false without changing the selection.
  return index >= 0 && SelectItem(index, trigger_event);
}

// Hidden pages are skipped, so only the selected page (and visible floats) is positioned.
void CTabLayout::LayoutChildren(const Rect& area) {
  for (auto& item : items_) {
    if (!item->GetOwnVisible()) continue;
    if (item->IsFloat()) {
      PlaceFloat(item.get());
      continue;
    }
    Rect page = area.Deflate(item->GetPadding());
    Size wanted = item->EstimateSize({page.width(), page.height()});
    // A page wanting width 200 in a 500-wide area keeps its left edge and ends 200 to the right; a
    // size of 0 or less keeps the full extent.
    if (wanted.cx > 0) page.right = page.left + wanted.cx;
    if (wanted.cy > 0) page.bottom = page.top + wanted.cy;
    item->SetPos(page);
  }
}

}  // namespace SkinUI
