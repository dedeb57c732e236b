// The toolkit's leaf controls: labels, buttons, check boxes and progress bars.
//
// Attributes (besides the common ones of CControl):
//   Label:    textcolor, disabledtextcolor, align (left|center|right),
//             valign (top|vcenter|center|bottom), textpadding, multiline (or
//             wordbreak), endellipsis, showhtml (accepted, texts are plain)
//   Button:   normalimage, hotimage, pushedimage, disabledimage, focusedimage,
//             hottextcolor, pushedtextcolor, focusedtextcolor, hotbkcolor,
//             pushedbkcolor, disabledbkcolor, keyboard (takes the focus, default true)
//   CheckBox: selected, group, selectedimage, selectedhotimage, selectedpushedimage,
//             selecteddisabledimage, selectedtextcolor
//   Progress: min, max, value, foreimage, isstretchfore (default true: the
//             foreground is squeezed into the filled part; false: it keeps the
//             bar's size and is cut off at the value)
#pragma once

#include "skinui/core/control.h"

namespace SkinUI {

class CLabel : public CControl {
 public:
  CLabel() = default;
  std::wstring GetClass() const override { return L"Label"; }
  CControl* GetInterface(std::wstring_view name) override;
  void SetAttribute(std::string_view name, std::string_view value) override;

  void SetTextColor(Color color);
  Color GetTextColor() const { return text_color_; }
  void SetDisabledTextColor(Color color);
  // text_format:: bits (horizontal and vertical alignment, word break, ellipsis).
  unsigned GetTextStyle() const { return text_style_; }
  void SetTextStyle(unsigned style);
  const Edges& GetTextPadding() const { return text_padding_; }
  void SetTextPadding(const Edges& padding);

 protected:
  void PaintText(cairo_t* cr) override;
  // The colour of the text in the control's current state.
  virtual Color CurrentTextColor() const;

  Color text_color_ = 0xFF000000;
  Color disabled_text_color_ = 0xFFA7A6AA;
  unsigned text_style_ = text_format::kLeft | text_format::kVCenter | text_format::kSingleLine;
  Edges text_padding_;
};

// Raises "click" when released over itself after a press, or on Return or Space
// while it has the focus.
class CButton : public CLabel {
 public:
  CButton();
  std::wstring GetClass() const override { return L"Button"; }
  CControl* GetInterface(std::wstring_view name) override;
  void SetAttribute(std::string_view name, std::string_view value) override;
  bool IsFocusable() const override { return keyboard_; }
  void DoEvent(TEvent& event) override;
  bool Activate() override;

  // Image setters from an image description (wide, as the windows hold it).
  bool SetNormalImage(std::wstring_view description);
  bool SetHotImage(std::wstring_view description);
  bool SetPushedImage(std::wstring_view description);
  bool SetDisabledImage(std::wstring_view description);

 protected:
  void PaintBkColor(cairo_t* cr) override;
  void PaintStatusImage(cairo_t* cr) override;
  Color CurrentTextColor() const override;
  // Draws the first of `images` that exists (state image, then its fallbacks).
  void DrawFirst(cairo_t* cr, std::initializer_list<const std::optional<ImageDesc>*> images);

  std::optional<ImageDesc> normal_image_, hot_image_, pushed_image_, disabled_image_, focused_image_;
  Color hot_text_color_ = 0, pushed_text_color_ = 0, focused_text_color_ = 0;
  Color hot_bk_color_ = 0, pushed_bk_color_ = 0, disabled_bk_color_ = 0;
  bool keyboard_ = true;
};

// A button that keeps a selected state. A click toggles it; in a group a click
// selects it and clears the others of the group. Every change raises
// "selectchanged" (wParam 1 selected, 0 not), after the "click".
class CCheckBox : public CButton {
 public:
  std::wstring GetClass() const override { return L"CheckBox"; }
  CControl* GetInterface(std::wstring_view name) override;
  void SetAttribute(std::string_view name, std::string_view value) override;
  bool Activate() override;

  bool IsSelected() const { return selected_; }
  bool GetCheck() const { return selected_; }
  void Selected(bool selected, bool trigger_event = true);
  void SetCheck(bool check, bool trigger_event = true) { Selected(check, trigger_event); }
  const std::wstring& GetGroup() const { return group_; }

 protected:
  void PaintStatusImage(cairo_t* cr) override;
  Color CurrentTextColor() const override;

 private:
  bool selected_ = false;
  std::wstring group_;
  std::optional<ImageDesc> selected_image_, selected_hot_image_, selected_pushed_image_, selected_disabled_image_;
  Color selected_text_color_ = 0;
};

class CProgress : public CLabel {
 public:
  CProgress();
  std::wstring GetClass() const override { return L"Progress"; }
  CControl* GetInterface(std::wstring_view name) override;
  void SetAttribute(std::string_view name, std::string_view value) override;

  int GetValue() const { return value_; }
  // Clamped to the range (0 to 100 unless the layout says otherwise).
  void SetValue(int value);
  int GetMinValue() const { return min_; }
  int GetMaxValue() const { return max_; }
  bool SetForeImage(std::wstring_view description);
  bool IsStretchForeImage() const { return stretch_fore_; }

 protected:
  void PaintStatusImage(cairo_t* cr) override;

 private:
  int min_ = 0;
  int max_ = 100;
  int value_ = 0;
  bool stretch_fore_ = true;
  std::optional<ImageDesc> fore_image_;
};

}  // namespace SkinUI
