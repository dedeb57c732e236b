// CEdit: a one-line text field with a caret, a selection, the clipboard and the
// input method.
//
// Attributes (besides a label's): maxchar (default 255), readonly, password,
// normalimage, hotimage, focusedimage, disabledimage, selectedbkcolor.
// Notifications: "textchanged" after every change made by the user (typing,
// deleting, pasting, cutting), "return" for the Return key.
// Keys: Left, Right, Home, End (with Shift to select), Backspace, Delete,
// Ctrl+A, Ctrl+C, Ctrl+X, Ctrl+V.
#pragma once

#include "skinui/controls/controls.h"

namespace SkinUI {

class CEdit : public CLabel {
 public:
  CEdit();
  std::wstring GetClass() const override { return L"Edit"; }
  CControl* GetInterface(std::wstring_view name) override;
  void SetAttribute(std::string_view name, std::string_view value) override;
  bool IsFocusable() const override { return true; }
  void DoEvent(TEvent& event) override;

  // Replaces the text (cut to the maximum length), puts the caret at its end and
  // clears the selection. Raises nothing.
  void SetText(std::wstring text) override;
  std::wstring GetText() const override { return text_; }
  int GetMaxChar() const { return max_char_; }
  void SetMaxChar(int max_char);
  bool IsReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only) { read_only_ = read_only; }

  // Caret and selection as character indexes; the selection runs between the anchor
  // and the caret.
  std::size_t GetCaret() const { return caret_; }
  void SetSel(std::size_t anchor, std::size_t caret);
  std::wstring GetSelectedText() const;
  // Replaces the selection with `text` as typing does (length limit, "textchanged").
  void ReplaceSel(std::wstring_view text);

 protected:
  void PaintStatusImage(cairo_t* cr) override;
  void PaintText(cairo_t* cr) override;

 private:
  std::wstring DisplayText() const;
  // The character index nearest to window x.
  std::size_t IndexAt(int x) const;
  void MoveCaret(std::size_t caret, bool extend);
  void UpdateImeRect();
  void DeleteSelection();
  Rect TextRect() const { return rect_.Deflate(text_padding_); }
  std::vector<int> Positions() const;

  int max_char_ = 255;
  bool read_only_ = false;
  bool password_ = false;
  bool dragging_ = false;
  std::size_t caret_ = 0;
  std::size_t anchor_ = 0;
  int scroll_ = 0;  // pixels of the text scrolled out at the left
  Color selected_bk_color_ = 0xFF3399FF;
  std::optional<ImageDesc> normal_image_, hot_image_, focused_image_, disabled_image_;
};

// An item of a combo box's list.
class CListLabelElement : public CLabel {
 public:
  std::wstring GetClass() const override { return L"ListLabelElement"; }
  CControl* GetInterface(std::wstring_view name) override;
};

// A combo box: shows its selected item and opens a list of its items (the
// ListLabelElement children of its element) over the window when clicked. Choosing
// another item raises "itemselect" with wParam = the new index, lParam = the old one.
// Attributes (besides a button's): selectedid, itemheight (default 24), itembkcolor,
// itemhotbkcolor, itemtextcolor, itemfont, dropbordercolor.
class CCombo : public CButton {
 public:
  std::wstring GetClass() const override { return L"Combo"; }
  CControl* GetInterface(std::wstring_view name) override;
  void SetAttribute(std::string_view name, std::string_view value) override;
  void SetManager(CPaintManager* manager, CControl* parent, bool init) override;
  // Items are the texts of added ListLabelElement controls.
  bool Add(std::unique_ptr<CControl> child) override;
  bool Activate() override;
  void DoEvent(TEvent& event) override;
  void DoPaintOverlay(cairo_t* cr) override;
  std::wstring GetText() const override;

  std::size_t GetItemCount() const { return items_.size(); }
  std::wstring GetItemText(std::size_t index) const;
  int GetCurSel() const { return cur_sel_; }
  // False for an index outside the items. Selecting the current item does nothing.
  bool SelectItem(int index, bool trigger_event = true);
  bool IsDropped() const;
  Rect DropRect();

 private:
  int ItemAt(int y);
  std::vector<std::unique_ptr<CControl>> items_;
  int cur_sel_ = -1;
  int hot_item_ = -1;
  int item_height_ = 24;
  int item_font_ = -1;
  Color item_bk_color_ = 0xFFFFFFFF;
  Color item_hot_bk_color_ = 0xFFE5F1FB;
  Color item_text_color_ = 0xFF000000;
  Color drop_border_color_ = 0xFF9E9E9E;
};

}  // namespace SkinUI
