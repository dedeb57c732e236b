/*
 * Implements the notification router and the layout window. On WM_CREATE the window registers
 * itself with its paint manager as notifier and message filter, opens the skin chosen by the
 * resource type, builds the control tree from the skin file and attaches it, sizes the client area
 * and then calls InitWindow. Notifications go to the registered routes first, and only when none
 * matched does a "click" reach OnClick.
 */
#include "skinui/window/layout_window.h"

#include "skinui/window/layout_builder.h"

namespace SkinUI {

void CNotifyRouter::OnNotify(std::wstring type, Handler handler) {
  routes_.push_back({std::move(type), {}, std::move(handler)});
}

void CNotifyRouter::OnNotify(std::wstring type, std::wstring sender_name, Handler handler) {
  routes_.push_back({std::move(type), std::move(sender_name), std::move(handler)});
}

bool CNotifyRouter::RouteNotify(TNotify& msg) {
  bool ran = false;
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    const Route& route = routes_[i];
    if (route.type != msg.type) continue;
    // A route without a sender name matches any sender; a named route needs a sender with that
    // name, so a null sender reaches only unnamed routes.
    if (!route.sender_name.empty() && (!msg.sender || msg.sender->GetName() != route.sender_name)) continue;
    // The copy stays valid if the handler appends to routes_ and reallocates it; since size() is
    // read again on each pass, routes added here are also tried for this message.
    Handler handler = route.handler;  // a handler may register more routes
    handler(msg);
    ran = true;
  }
  return ran;
}

CLayoutWindow::~CLayoutWindow() {
  pm_.RemoveNotifier(this);
  pm_.RemoveMessageFilter(this);
  if (IsWindow()) DestroyWindow(0);
}

void CLayoutWindow::Notify(TNotify& msg) {
  // Any matching route replaces the default, so a "click" route for any sender stops closebtn and
  // minbtn from working.
  if (RouteNotify(msg)) return;
  if (msg.type == L"click") OnClick(msg);
}

std::intptr_t CLayoutWindow::MessageHandler(std::uint32_t, std::uintptr_t, std::intptr_t, bool&) { return 0; }

std::unique_ptr<CControl> CLayoutWindow::CreateControl(std::wstring_view) { return nullptr; }

void CLayoutWindow::OnClick(TNotify& msg) {
  if (!msg.sender) return;
  if (msg.sender->GetName() == L"closebtn")
    Close(0);
  else if (msg.sender->GetName() == L"minbtn")
    Minimize();
}

std::intptr_t CLayoutWindow::HandleCustomMessage(std::uint32_t, std::uintptr_t, std::intptr_t, bool& handled) {
  handled = false;
  return 0;
}

std::intptr_t CLayoutWindow::HandleMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  if (msg == WM_CREATE) {
    OnCreate();
    return 0;
  }
  if (msg >= WM_USER) {
    bool handled = false;
    std::intptr_t result = HandleCustomMessage(msg, wParam, lParam, handled);
    if (handled) return result;
  }
  return CNativeWindow::HandleMessage(msg, wParam, lParam);
}

void CLayoutWindow::OnCreate() {
  pm_.AddNotifier(this);
  pm_.AddMessageFilter(this);
  std::shared_ptr<SkinSource> source;
  // Any value other than 1 opens the archive of GetResourceID.
  if (GetResourceType() == 1) {
    source = OpenSkinFolder(CPaintManager::GetResourcePath() / Narrow(GetSkinFolder()));
  } else {
    source = OpenResourceArchive(GetResourceID());
  }
  pm_.SetSkinSource(source);
  std::string file = Narrow(GetSkinFile());
  std::optional<Bytes> layout = source ? source->Read(file) : std::nullopt;
  if (!layout) {
    std::string problem = file + ": layout not found in the skin";
    ReportProblem(problem);
    layout_errors_.push_back(problem);
  } else {
    std::string_view text(reinterpret_cast<const char*>(layout->data()), layout->size());
    pm_.AttachRoot(BuildLayout(text, file, pm_, this, &layout_errors_));
  }
  Size size = pm_.GetInitSize();
  // Without a positive "size" in both dimensions, the window keeps the size it was created with.
  if (size.cx > 0 && size.cy > 0) ResizeClient(size.cx, size.cy);
  // Runs even when the layout was missing or gave no root, so FindControl may return null here.
  InitWindow();
}

}  // namespace SkinUI
