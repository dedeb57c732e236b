// quillmark-setup: the Quillmark online installer.
//
// The entry point runs the start-up and shutdown sequence of installer_entry.h around
// the main window. The window part lives here because it is the only piece that
// names the toolkit's GTK host and the installer's window classes.
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "skinui/core/native_window.h"
#include "skinui/core/paint_manager.h"
#include "skinui/core/window_shadow.h"
#include "skinui/host/gtk/gtk_host.h"
#include "skinui/skin/skin_source.h"
#include "src/app/installer_entry.h"
#include "src/core/utils.h"
#include "src/ui/main_wnd.h"
#include "src/ui/skin_frame.h"

// The first byte of the executable's image (GNU ld): the closest thing this platform
// has to the module's instance handle.
extern "C" char __executable_start;

namespace {

class MainWindowPart final : public app::InstallerWindow {
 public:
  ~MainWindowPart() override {
    window_.reset();
    if (host_installed_) {
      Utils::SetMessagePump(nullptr);
      SkinUI::host::Install(nullptr);
    }
  }

  bool Run(std::string& error) override {
    // Unpacking the skin archive (one solid LZMA2 block) is the largest single cost of
    // the first frame, and GTK's start-up does not need it: it runs on a second thread
    // meanwhile. The thread is joined before anything else opens a skin, and the
    // source it opened is held here, so every window finds it in the toolkit's cache.
    SkinUI::UseEmbeddedSkin();
    std::thread unpacking([this] { skin_ = SkinUI::OpenResourceArchive(kSkinResourceId); });
    std::unique_ptr<SkinUI::host::Host> host = SkinUI::host::CreateGtkHost(&error);
    unpacking.join();
    if (!host) return false;
    SkinUI::host::Install(std::move(host));
    host_installed_ = true;
    Utils::SetMessagePump(&SkinUI::PumpMessages);

    void* instance = &__executable_start;
    SkinUI::CPaintManager::SetInstance(instance);
    // Windows without a skin archive of their own read skin folders; the installer's
    // windows name their archive (resource type 4, SKINRES 147).
    SkinUI::CPaintManager::SetDefaultResourceType(1);
    SkinUI::CWindowShadow::Initialize(instance);

    window_ = std::make_unique<ui::CMainWnd>();
    // The window's initialisation may already have closed it (the product is running,
    // the user chose to open the existing installation): then there is nothing to run.
    if (window_->Create(nullptr, L"Quillmark", SkinUI::host::style::kVisible | SkinUI::host::style::kOverlappedWindow,
                        0) &&
        window_->IsWindow()) {
      window_->CenterWindow();
      window_->ShowModal();
    }
    return true;
  }

 private:
  static constexpr int kSkinResourceId = 147;
  std::shared_ptr<SkinUI::SkinSource> skin_;
  bool host_installed_ = false;
  std::unique_ptr<ui::CMainWnd> window_;
};

}  // namespace

int main() { return app::RunInstaller(std::make_unique<MainWindowPart>()); }
