// CControl: the base of every control of a window's tree, and the records that
// travel through it (input events to a control, notifications from it).
//
// A control belongs to one window's paint manager once it joins the tree; it is then
// used on the UI thread only. A parent owns its children.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "skinui/markup/attributes.h"
#include "skinui/render/render.h"

namespace SkinUI {

class CControl;
class CPaintManager;

// What the paint manager delivers to a control.
enum class EventType {
  kMouseEnter,
  kMouseLeave,
  kMouseMove,
  kButtonDown,
  kButtonUp,
  kDoubleClick,
  kScroll,
  kSetFocus,
  kKillFocus,
  kKeyDown,
  kChar,  // `key` holds one Unicode code point
  kTimer  // `wParam` holds the timer id
};

struct TEvent {
  EventType type = EventType::kMouseMove;
  CControl* sender = nullptr;
  int x = 0;  // window coordinates
  int y = 0;
  unsigned key = 0;
  unsigned modifiers = 0;
  std::uintptr_t wParam = 0;
  double delta = 0;  // scroll: positive downwards
};

// A notification from a control to the window's handlers. Built-in types: "click",
// "selectchanged", "tabselect", "timer", "itemselect", "setfocus", "killfocus",
// "return", "textchanged"; a window may add its own.
struct TNotify {
  std::wstring type;
  CControl* sender = nullptr;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
};

// Creates classes the toolkit does not know, by element name. Asked only after the
// toolkit's own classes; null means "not mine" (the element is then an error).
class IControlFactory {
 public:
  virtual ~IControlFactory() = default;
  virtual std::unique_ptr<CControl> CreateControl(std::wstring_view class_name) = 0;
};

// Control state bits (GetState()).
namespace control_state {
inline constexpr unsigned kFocused = 0x01, kSelected = 0x02, kDisabled = 0x04, kHot = 0x08, kPushed = 0x10,
                          kCaptured = 0x40;
}

class CControl {
 public:
  CControl();
  virtual ~CControl();
  CControl(const CControl&) = delete;
  CControl& operator=(const CControl&) = delete;

  // Class-name and interface queries. GetInterface answers this object for its own
  // class name (and every base's), null otherwise.
  virtual std::wstring GetClass() const { return L"Control"; }
  virtual CControl* GetInterface(std::wstring_view name);

  const std::wstring& GetName() const { return name_; }
  void SetName(std::wstring name) { name_ = std::move(name); }
  CControl* GetParent() const { return parent_; }
  CPaintManager* GetManager() const { return manager_; }

  // Joins (or, with a null manager, leaves) a window. With `init` the control's DoInit
  // runs once it has joined. Containers pass it on to their children.
  virtual void SetManager(CPaintManager* manager, CControl* parent, bool init);
  // The initialisation hook: runs when the control joins a window.
  virtual void DoInit() {}

  // Sets one attribute from the layout (`name` lower case; `value` UTF-8). Unknown
  // names are reported once and ignored; values that do not parse keep the default.
  virtual void SetAttribute(std::string_view name, std::string_view value);
  // Applies a list of name="value" pairs (a Default element's list).
  void ApplyAttributeList(std::string_view list);

  // Children. A plain control has none; containers override these.
  virtual std::size_t GetCount() const { return 0; }
  virtual CControl* GetItemAt(std::size_t) const { return nullptr; }
  // Takes a child; false (and the child is destroyed) when this class holds none.
  virtual bool Add(std::unique_ptr<CControl> child);
  // Depth-first search of this control and its descendants (hidden ones too).
  CControl* Find(const std::function<bool(CControl*)>& predicate);
  // The deepest visible control under the window point, for input; null when the
  // point is outside or the control does not take the mouse.
  virtual CControl* FindControlAt(int x, int y);

  // Geometry. GetPos brings the window's layout up to date first.
  const Rect& GetPos();
  virtual void SetPos(const Rect& rect);
  // The size this control asks for, given the space available: a fixed width or
  // height, or 0 for "as much as there is".
  virtual Size EstimateSize(Size available);
  int GetFixedWidth() const { return fixed_width_; }
  int GetFixedHeight() const { return fixed_height_; }
  void SetFixedWidth(int width);
  void SetFixedHeight(int height);
  int GetMinWidth() const { return min_width_; }
  int GetMaxWidth() const { return max_width_; }
  int GetMinHeight() const { return min_height_; }
  int GetMaxHeight() const { return max_height_; }
  void SetMinWidth(int value);
  void SetMaxWidth(int value);
  void SetMinHeight(int value);
  void SetMaxHeight(int value);
  // Outer margin, used by the parent's layout.
  const Edges& GetPadding() const { return padding_; }
  void SetPadding(const Edges& padding);
  // Float controls are placed at `pos` relative to their parent's top-left corner and
  // take no part in the parent's flow.
  bool IsFloat() const { return float_; }
  void SetFloat(bool is_float);
  const Edges& GetFloatPos() const { return float_pos_; }
  void SetFloatPos(const Edges& pos);

  // Visibility: IsVisible is this control's own flag and all its ancestors'.
  bool IsVisible() const;
  bool GetOwnVisible() const { return visible_; }
  virtual void SetVisible(bool visible);
  bool IsEnabled() const;
  virtual void SetEnabled(bool enabled);
  bool IsMouseEnabled() const { return mouse_enabled_; }
  // Takes the keyboard focus (Tab and clicks).
  virtual bool IsFocusable() const { return false; }
  bool IsFocused() const;
  void SetFocus();

  // State bits for painting (hot, pushed, focused, selected, captured).
  unsigned GetState() const { return state_; }
  void SetState(unsigned state);

  // Text, with "%[id]" resolved through the multi-language string table when the
  // table has that id.
  virtual std::wstring GetText() const;
  const std::wstring& GetRawText() const { return text_; }
  virtual void SetText(std::wstring text);
  const std::wstring& GetToolTip() const { return tooltip_; }
  void SetToolTip(std::wstring text) { tooltip_ = std::move(text); }
  const std::wstring& GetUserData() const { return user_data_; }
  void SetUserData(std::wstring data) { user_data_ = std::move(data); }

  Color GetBkColor() const { return bk_color_; }
  void SetBkColor(Color color);
  // The background image from an image description ("file='…' corner='…'" or a bare
  // name). False, with the image unchanged, when the description does not parse; an
  // empty text removes the image.
  bool SetBkImage(std::wstring_view description);
  std::wstring GetBkImage() const;
  void SetBorderColor(Color color);
  void SetBorderSize(int size);

  // Timers by number on this control, delivered as kTimer events (and, by default, as
  // "timer" notifications). A period of 0xFFFFFFFF is clamped to the host's longest.
  bool SetTimer(unsigned id, std::uint32_t period_ms);
  void KillTimer(unsigned id);

  // Marks this control for repainting; NeedUpdate marks the whole window for a new
  // layout as well (size, visibility, text that changes size).
  void Invalidate();
  void NeedUpdate();
  void NeedParentUpdate() { NeedUpdate(); }

  // Input and painting.
  virtual void DoEvent(TEvent& event);
  virtual void DoPaint(cairo_t* cr, const Rect& dirty);
  // A click by mouse or keyboard; true when the control took it.
  virtual bool Activate();
  // Paints what this control shows above the whole tree while it is the paint
  // manager's overlay (an open drop-down list).
  virtual void DoPaintOverlay(cairo_t*) {}

  // The width and height of `text` in this control's font.
  Size MeasureText(std::wstring_view text) const;
  int GetFont() const { return font_; }
  void SetFont(int font) { font_ = font; }

 protected:
  virtual void PaintBkColor(cairo_t* cr);
  virtual void PaintBkImage(cairo_t* cr);
  virtual void PaintStatusImage(cairo_t*) {}
  virtual void PaintText(cairo_t*) {}
  virtual void PaintBorder(cairo_t* cr);
  // Draws an image description into the control (or its `dest` part); false when
  // the image is missing.
  bool DrawImage(cairo_t* cr, const std::optional<ImageDesc>& image, const Rect& rect);
  bool DrawImage(cairo_t* cr, const std::optional<ImageDesc>& image) { return DrawImage(cr, image, rect_); }
  // Replaces `target` with an image description given by the program (empty: no
  // image) and repaints; false, with `target` unchanged, when it does not parse.
  bool ReplaceImage(std::optional<ImageDesc>& target, std::wstring_view description);
  // Parses an image attribute into `target`; leaves it alone when the value is bad.
  void SetImageAttribute(std::optional<ImageDesc>& target, std::string_view value);
  // A text that names file and line of the attribute being read, for reports.
  std::string AttributeContext(std::string_view name) const;
  void Notify(const std::wstring& type, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

  Rect rect_;
  int font_ = -1;  // -1: the window's default font
  Color bk_color_ = 0;
  Color border_color_ = 0;
  int border_size_ = 0;
  int border_round_x_ = 0;
  int border_round_y_ = 0;
  std::optional<ImageDesc> bk_image_;
  std::wstring text_;

 private:
  friend class CPaintManager;
  CPaintManager* manager_ = nullptr;
  CControl* parent_ = nullptr;
  std::wstring name_;
  std::wstring tooltip_;
  std::wstring user_data_;
  int fixed_width_ = 0;
  int fixed_height_ = 0;
  int min_width_ = 0;
  int min_height_ = 0;
  int max_width_ = 9999;
  int max_height_ = 9999;
  Edges padding_;
  bool float_ = false;
  Edges float_pos_;
  bool visible_ = true;
  bool enabled_ = true;
  bool mouse_enabled_ = true;
  unsigned state_ = 0;
};

// The layout position being read ("MainWnd.xml:12"), named in reports about
// attributes of controls that have not joined a window yet. The layout reader sets
// it; empty otherwise. UI thread.
void SetReadingContext(std::string context);
const std::string& GetReadingContext();

// UTF-8 <-> wide text of the toolkit (wide strings hold UTF-32 here).
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

}  // namespace SkinUI
