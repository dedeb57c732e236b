// Containers: a control that owns children and places them. CVerticalLayout stacks
// them top to bottom, CHorizontalLayout left to right, CTabLayout shows one page at
// a time.
//
// Layout arithmetic of the two box layouts (shown for the vertical one; the
// horizontal one swaps the axes):
//   - the area is the container's rectangle less its inset;
//   - hidden children take no space; float children are placed at their "pos"
//     relative to the container's top-left corner and take no space either;
//   - a child with a fixed height gets it (within its minimum and maximum); the
//     height left after fixed children, paddings and child padding is shared evenly
//     by the children without one (the last of them takes the rounding remainder),
//     within their minimum and maximum;
//   - a child's width is its fixed width, or the area's width less its padding;
//   - children follow each other with their padding and the container's child
//     padding between them, starting at the area's top-left corner.
#pragma once

#include <memory>
#include <vector>

#include "skinui/core/control.h"

namespace SkinUI {

class CContainer : public CControl {
 public:
  std::wstring GetClass() const override { return L"Container"; }
  CControl* GetInterface(std::wstring_view name) override;

  std::size_t GetCount() const override { return items_.size(); }
  CControl* GetItemAt(std::size_t index) const override;
  bool Add(std::unique_ptr<CControl> child) override;
  bool AddAt(std::unique_ptr<CControl> child, std::size_t index);
  // Destroys `child`; false when it is not a child of this container.
  bool Remove(CControl* child);
  void RemoveAll();
  int GetItemIndex(const CControl* child) const;

  void SetManager(CPaintManager* manager, CControl* parent, bool init) override;
  void SetAttribute(std::string_view name, std::string_view value) override;
  void SetPos(const Rect& rect) override;
  void DoPaint(cairo_t* cr, const Rect& dirty) override;

  const Edges& GetInset() const { return inset_; }
  void SetInset(const Edges& inset);
  int GetChildPadding() const { return child_padding_; }
  void SetChildPadding(int padding);

 protected:
  // Places the children inside `area` (the rectangle less the inset).
  virtual void LayoutChildren(const Rect& area);
  // Places one float child.
  void PlaceFloat(CControl* child);
  // The box layouts' arithmetic, along the vertical or the horizontal axis.
  void LayoutLine(const Rect& area, bool vertical);

  std::vector<std::unique_ptr<CControl>> items_;
  Edges inset_;
  int child_padding_ = 0;
};

class CVerticalLayout : public CContainer {
 public:
  std::wstring GetClass() const override { return L"VerticalLayout"; }
  CControl* GetInterface(std::wstring_view name) override;

 protected:
  void LayoutChildren(const Rect& area) override { LayoutLine(area, true); }
};

class CHorizontalLayout : public CContainer {
 public:
  std::wstring GetClass() const override { return L"HorizontalLayout"; }
  CControl* GetInterface(std::wstring_view name) override;

 protected:
  void LayoutChildren(const Rect& area) override { LayoutLine(area, false); }
};

// Pages fill the whole area; only the selected page is visible. Selecting another
// page raises "tabselect" with wParam = the new index and lParam = the old one.
class CTabLayout : public CContainer {
 public:
  std::wstring GetClass() const override { return L"TabLayout"; }
  CControl* GetInterface(std::wstring_view name) override;
  bool Add(std::unique_ptr<CControl> child) override;
  void SetAttribute(std::string_view name, std::string_view value) override;

  int GetCurSel() const { return cur_sel_; }
  // False for an index outside the pages. Selecting the current page does nothing.
  bool SelectItem(int index, bool trigger_event = true);
  bool SelectItem(CControl* page, bool trigger_event = true);

 protected:
  void LayoutChildren(const Rect& area) override;

 private:
  int cur_sel_ = 0;
};

}  // namespace SkinUI
