// CPaintManager: the toolkit state of one window. It holds the control tree, the
// fonts and per-class defaults of the layout, the notification handlers and message
// filters, the timers of its controls, hot/pushed/focus tracking, and paints the tree
// into the window's surface. It is the surface's client: input arrives here.
//
// Also the process-wide settings of the toolkit (static functions): the instance,
// the resource path, the default resource type and the multi-language string table.
//
// Threads: UI thread only, except SendNotify with `async` (any thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "skinui/core/control.h"
#include "skinui/host/host.h"
#include "skinui/skin/skin_source.h"

namespace SkinUI {

class CNativeWindow;
class CWindowShadow;

// Receives the notifications of a window's controls.
class INotifyHandler {
 public:
  virtual ~INotifyHandler() = default;
  virtual void Notify(TNotify& msg) = 0;
};

// Sees a window's messages (keys included) before the window does. Setting `handled`
// swallows the message; the result is then what SendMessage returns.
class IMessageFilter {
 public:
  virtual ~IMessageFilter() = default;
  virtual std::intptr_t MessageHandler(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam,
                                       bool& handled) = 0;
};

class CPaintManager final : public host::SurfaceClient {
 public:
  // --- process-wide settings (UI thread) ---
  // The process instance, kept for the application; the toolkit does not use it.
  static void SetInstance(void* instance);
  static void* GetInstance();
  // Where resource type 1 finds skin folders; default: the executable's folder.
  static void SetResourcePath(const std::filesystem::path& path);
  static std::filesystem::path GetResourcePath();
  // The resource type of windows that do not name one: 1 (folder, the default) or 4.
  static void SetDefaultResourceType(int type);
  static int GetDefaultResourceType();
  // The multi-language string table: texts by number. Adding an id again replaces
  // its text. Control texts of the form "%[id]" show the table's text of that id.
  static void AddMultiLanguageString(int id, std::wstring text);
  static std::optional<std::wstring> GetMultiLanguageString(int id);
  static void RemoveAllMultiLanguageStrings();

  explicit CPaintManager(CNativeWindow& window);
  ~CPaintManager() override;
  CPaintManager(const CPaintManager&) = delete;
  CPaintManager& operator=(const CPaintManager&) = delete;

  CNativeWindow& GetWindow() const { return window_; }
  host::Surface* GetSurface() const { return surface_; }
  void AttachSurface(host::Surface* surface) { surface_ = surface; }

  // --- the layout's resources ---
  void SetSkinSource(std::shared_ptr<SkinSource> source) { skin_ = std::move(source); }
  SkinSource* GetSkinSource() const { return skin_.get(); }
  // A decoded image of the skin at the surface's scale; null when missing.
  std::shared_ptr<const Image> GetImage(const ImageDesc& desc) const;
  // The layout file being read, for reports ("MainWnd.xml:12").
  void SetLayoutContext(std::string context) { layout_context_ = std::move(context); }
  const std::string& GetLayoutContext() const { return layout_context_; }

  void AddFont(int id, const FontSpec& font, bool is_default);
  // The font of `id`; the default font for -1 or an unknown id.
  const FontSpec& GetFont(int id) const;
  void SetDefaultAttributeList(std::string_view class_name, std::string list);
  const std::string* GetDefaultAttributeList(std::string_view class_name) const;
  // The Window element's attributes, as written (names lower case).
  void SetWindowAttribute(std::string name, std::string value);
  const std::string* GetWindowAttribute(std::string_view name) const;

  void SetInitSize(int width, int height);
  Size GetInitSize() const { return init_size_; }
  // The caption drag area: left, top, right, bottom where right and bottom count from
  // the window's right and bottom edges when 0 or less... as a window's layout sets
  // it: "0,0,0,35" is the top 35 pixels across the whole width.
  void SetCaptionRect(const Edges& caption) { caption_ = caption; }
  const Edges& GetCaptionRect() const { return caption_; }
  void SetRoundCorner(int x, int y) { round_x_ = x, round_y_ = y; }
  Size GetRoundCorner() const { return {round_x_, round_y_}; }
  void SetMinInfo(int width, int height) { min_size_ = {width, height}; }
  Size GetMinInfo() const { return min_size_; }
  // The drop shadow painted around the window's content when the surface is
  // composited; null for none. Not owned.
  void SetShadow(CWindowShadow* shadow);
  CWindowShadow* GetShadow() const { return shadow_; }
  // The shadow band around the content (0 without a shadow or a compositor).
  Edges GetFrameInsets() const;

  // --- the tree ---
  void AttachRoot(std::unique_ptr<CControl> root);
  CControl* GetRoot() const { return root_.get(); }
  CControl* FindControl(std::wstring_view name) const;
  CControl* FindControlAt(int x, int y);
  bool IsAlive(const CControl* control) const { return alive_.count(control) != 0; }
  void InitControl(CControl* control);  // called by controls joining the tree
  void ReapControl(CControl* control);  // called by controls leaving it

  // --- layout and painting ---
  // The content rectangle in window coordinates (0,0 to the window's size).
  Rect GetClientRect() const { return {0, 0, client_size_.cx, client_size_.cy}; }
  void SetClientSize(Size size);
  void NeedUpdate();
  void EnsureLayout();
  void Invalidate(const Rect& rect);
  // Paints the content now into `cr` (window coordinates), for tools and tests.
  void PaintContent(cairo_t* cr, const Rect& dirty);

  // --- focus, hot and pushed tracking ---
  CControl* GetFocus() const { return focus_; }
  void SetFocus(CControl* control);
  // Moves the focus to the next (or previous) focusable control in tree order.
  void SetNextTabControl(bool forward);
  CControl* GetHot() const { return hot_; }
  // A control that takes the input before the tree (an open drop-down list), with
  // the area it covers; null to end it.
  void SetOverlay(CControl* overlay, const Rect& area);
  CControl* GetOverlay() const { return overlay_; }

  // --- notifications ---
  void AddNotifier(INotifyHandler* handler);
  void RemoveNotifier(INotifyHandler* handler);
  // Delivers a notification to every handler. `async` queues it to be delivered later
  // on the UI thread (any thread may do that); it is dropped when the window or the
  // sender is gone by then.
  void SendNotify(CControl* sender, const std::wstring& type, std::uintptr_t wParam = 0, std::intptr_t lParam = 0,
                  bool async = false);
  void SendNotify(TNotify& msg);

  void AddMessageFilter(IMessageFilter* filter);
  void RemoveMessageFilter(IMessageFilter* filter);
  std::intptr_t FilterMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled);
  // Default handling of a key that nobody swallowed: the focused control, then Tab
  // (focus), Esc (a close request), Return and Space (activate the focused control).
  void HandleKeyDown(unsigned key, unsigned modifiers);
  void HandleChar(unsigned code_point);

  // --- timers ---
  bool SetTimer(CControl* control, unsigned id, std::uint32_t period_ms);
  void KillTimer(CControl* control, unsigned id);
  void KillTimers(CControl* control);
  // Stops every timer of this window (it is being destroyed).
  void KillAllTimers();
  bool HasTimer(const CControl* control, unsigned id) const;

  // --- host::SurfaceClient ---
  void OnPaint(cairo_t* cr, const host::Rect& damage) override;
  void OnMouseMove(int x, int y, unsigned modifiers) override;
  void OnMouseDown(host::MouseButton button, int x, int y, unsigned modifiers, int click_count) override;
  void OnMouseUp(host::MouseButton button, int x, int y, unsigned modifiers) override;
  void OnMouseLeave() override;
  void OnScroll(int x, int y, double delta_x, double delta_y) override;
  void OnKeyDown(unsigned virtual_key, unsigned modifiers) override;
  void OnKeyUp(unsigned virtual_key, unsigned modifiers) override;
  void OnTextInput(const std::string& utf8) override;
  void OnPreedit(const std::string& utf8, int cursor) override;
  void OnFocusChanged(bool focused) override;
  void OnCloseRequest() override;
  void OnScaleChanged(int scale) override;

 private:
  void DeliverTimer(CControl* control, unsigned id);
  void SetHot(CControl* control, int x, int y);
  bool InCaption(int x, int y) const;
  void UpdateSurfaceInsets();

  CNativeWindow& window_;
  host::Surface* surface_ = nullptr;  // owned by the window
  std::shared_ptr<SkinSource> skin_;
  std::string layout_context_;
  std::map<int, FontSpec> fonts_;
  int default_font_ = -1;
  std::map<std::string, std::string, std::less<>> default_attributes_;
  std::map<std::string, std::string, std::less<>> window_attributes_;
  Size init_size_{};
  Size client_size_{};
  Size min_size_{};
  Edges caption_;
  int round_x_ = 0;
  int round_y_ = 0;
  CWindowShadow* shadow_ = nullptr;

  std::unique_ptr<CControl> root_;
  std::set<const CControl*> alive_;
  bool layout_needed_ = false;
  Rect painting_;  // the damage OnPaint is painting now, in window coordinates
  CControl* focus_ = nullptr;
  CControl* hot_ = nullptr;
  CControl* captured_ = nullptr;
  CControl* overlay_ = nullptr;
  Rect overlay_area_;
  std::vector<INotifyHandler*> notifiers_;
  std::vector<IMessageFilter*> filters_;
  std::map<std::pair<const CControl*, unsigned>, host::TimerId> timers_;
};

}  // namespace SkinUI
