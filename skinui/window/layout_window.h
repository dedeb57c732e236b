// CLayoutWindow: a window whose controls come from a layout file of a skin.
//
// A subclass names its window class, skin file, skin folder, resource type and
// resource id. On creation (WM_CREATE) the window opens the skin (resource type 1: the
// folder GetResourcePath()/GetSkinFolder(); 4: the archive of the resource id), reads
// the layout, sizes itself to the layout's "size", and calls InitWindow. A missing
// skin or a malformed layout leaves the window without (some of) its controls; the
// problem is reported and nothing crashes.
//
// Notifications of its controls arrive at Notify. The default routes them through
// the CNotifyRouter handlers and sends "click" to OnClick, whose default closes the
// window for a control named "closebtn" and minimises it for "minbtn". Messages from
// WM_USER up go to HandleCustomMessage first. The window is its own message filter
// (MessageHandler sees every message first) and control factory (CreateControl).
//
// UI thread, except what CNativeWindow allows from other threads.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "skinui/core/native_window.h"

namespace SkinUI {

// Sends notifications to handlers registered by type (and, optionally, by the name of
// the sending control).
class CNotifyRouter {
 public:
  using Handler = std::function<void(TNotify&)>;
  virtual ~CNotifyRouter() = default;
  void OnNotify(std::wstring type, Handler handler);
  void OnNotify(std::wstring type, std::wstring sender_name, Handler handler);
  // Runs the handlers that match; true when one ran.
  bool RouteNotify(TNotify& msg);

 private:
  struct Route {
    std::wstring type;
    std::wstring sender_name;  // empty: any sender
    Handler handler;
  };
  std::vector<Route> routes_;
};

class CLayoutWindow : public CNativeWindow,
                      public CNotifyRouter,
                      public INotifyHandler,
                      public IMessageFilter,
                      public IControlFactory {
 public:
  CLayoutWindow() = default;
  ~CLayoutWindow() override;

  virtual std::wstring GetWindowClassName() const = 0;
  virtual std::wstring GetSkinFile() = 0;
  virtual std::wstring GetSkinFolder() { return {}; }
  virtual int GetResourceType() const { return CPaintManager::GetDefaultResourceType(); }
  virtual int GetResourceID() const { return 0; }

  CControl* FindControl(std::wstring_view name) const { return pm_.FindControl(name); }
  // The problems met while reading the layout ("file:line: ..."), for tools.
  const std::vector<std::string>& GetLayoutErrors() const { return layout_errors_; }

  // INotifyHandler
  void Notify(TNotify& msg) override;
  // IMessageFilter: sees every message first; the default passes all on.
  std::intptr_t MessageHandler(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled) override;
  // IControlFactory: classes of the layout that the toolkit does not know.
  std::unique_ptr<CControl> CreateControl(std::wstring_view class_name) override;

 protected:
  // Runs once the controls exist, while the window is being created.
  virtual void InitWindow() {}
  virtual void OnClick(TNotify& msg);
  virtual std::intptr_t HandleCustomMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam,
                                            bool& handled);
  std::intptr_t HandleMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override;

 private:
  void OnCreate();
  std::vector<std::string> layout_errors_;
};

}  // namespace SkinUI
