// CMainWnd: the installer's only top-level window, a 600 by 400 skinned wizard with
// four pages in the tab layout "mainTabLt": 0 one-click install, 1 custom install,
// 2 progress, 3 finished.
//
// It decides when an installation starts, hands the parameters to the pipeline
// controller (CDownloadInstaller, which it owns), turns the pipeline's reports into page
// changes, progress text and analytics events, and ends the flow by closing itself.
// The install funnel's events of the pipeline reports (and the download clock) are the
// InstallSession's, which owns the controller; the window adds the events of the user's
// clicks and of the progress page, with the session's AB group.
//
// Use: construct, Create(nullptr, title, WS_VISIBLE, 0), then ShowModal(). The window
// initialisation (inside Create) may already show a dialog (an existing installation)
// and may already have asked to close; ShowModal then returns at once.
//
// Threads. Everything runs on the UI thread but two hand-overs:
//  - the pipeline reports on its workers' threads (through the session, after the
//    report's funnel events); the window moves each report into a heap record that crosses to the UI thread with the
//    posted task that delivers message 2024 (kPipelineReportMessage). The record has one owner at every moment and is
//    freed exactly once: by the 2024 handler, or with the task when the window is gone before the task runs;
//  - the network check runs on its own thread ("ABDEF") and queues the "checknet"
//    notification.
// The destructor closes the window, then destroys the session (which waits for the
// pipeline's workers) and waits for the network check.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "src/core/stage_report.h"
#include "src/core/thread.h"
#include "src/ui/install_preconditions.h"
#include "src/ui/install_progress.h"
#include "src/ui/install_records.h"
#include "src/ui/install_session.h"
#include "src/ui/skin_frame.h"

namespace SkinUI {
class CButton;
class CCheckBox;
class CCombo;
class CEdit;
class CLabel;
class CProgress;
class CTabLayout;
}  // namespace SkinUI

namespace ui {

// Pipeline reports (lParam: a PipelineReport* the handler takes over; wParam 0).
inline constexpr std::uint32_t kPipelineReportMessage = SkinUI::WM_USER + 1000;  // 2024
// Accepted from anywhere: its first receipt reports "下载器启动".
inline constexpr std::uint32_t kDownloaderStartMessage = SkinUI::WM_USER + 200;  // 1224

// Timers of the root control: bring the window to the front once; close it.
inline constexpr unsigned kBringToFrontTimer = 10;
inline constexpr unsigned kSelfCloseTimer = 11;

inline constexpr wchar_t kProductRunningText[] = L"安装程序检测到Quillmark\r\n正在运行，请退出程序后再安装";
inline constexpr wchar_t kNoticeCaption[] = L"温馨提示";
inline constexpr wchar_t kInvalidPathText[] = L"无效路径";
inline constexpr wchar_t kBadNetworkText[] = L"当前网络环境较差，请在网络通畅时进行安装";
inline constexpr wchar_t kInstallFailedText[] = L"安装失败";
inline constexpr wchar_t kPackageMessageCaption[] = L"消息";
inline constexpr wchar_t kFolderDialogTitle[] = L"选择一个文件夹";
// Where treatyBtn leads: a deployment value, empty in this configuration (the agreement
// row is hidden), and nothing is opened while it is empty.
inline constexpr wchar_t kLicenceAgreementUrl[] = L"";

// What the window asks of the machine, replaceable so that tests can stand in for a
// full disk, a running product or a broken network. Defaults: the real services.
struct MainWndServices {
  // Runs on the network-check thread; must be safe to call from there.
  std::function<std::uint32_t()> check_network;
  // Free bytes for a folder (AvailableBytes).
  FreeSpaceQuery free_space;
  // The id of a running process with that executable name, or 0 (IsProcessRunning).
  std::function<pid_t(std::wstring_view exe_name)> process_running;
  // The privilege flags behind the default folder (CurrentInstallPrivileges).
  std::function<InstallPrivileges()> privileges;
};
MainWndServices RealMainWndServices();

class CMainWnd : public SkinUI::CSkinFrame {
 public:
  explicit CMainWnd(MainWndServices services = RealMainWndServices());
  ~CMainWnd() override;

  // The pre-install checks; then the network check, the installation, or a message
  // saying why not. True when the installation (or the network check) was started;
  // false, with nothing shown, before the window has been created.
  bool StartInstall(const std::wstring& path, bool create_desktop_shortcut, bool create_quick_launch);

  // State, for the entry point's diagnostics and for tests.
  int CurrentPage() const;
  const std::wstring& install_dir() const { return install_dir_; }
  const std::wstring& existing_install_dir() const { return existing_install_dir_; }
  bool existing_install_found() const { return existing_install_found_; }
  std::wstring ab_group() const;
  std::int32_t startup_style() const { return startup_style_; }
  std::uint32_t top_show_delay_ms() const { return top_show_delay_ms_; }
  std::uint32_t finish_close_delay_ms() const { return finish_close_delay_ms_; }
  // How many pipeline reports the UI thread has consumed.
  std::uint64_t reports_handled() const { return reports_handled_; }

  // IControlFactory: the image-sequence controls of the layout.
  std::unique_ptr<SkinUI::CControl> CreateControl(std::wstring_view class_name) override;
  // INotifyHandler
  void Notify(SkinUI::TNotify& msg) override;

 protected:
  std::intptr_t HandleMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override;
  void InitWindow() override;
  void OnClick(SkinUI::TNotify& msg) override;
  std::intptr_t HandleCustomMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam,
                                    bool& handled) override;
  // Handles one pipeline report (message 2024) and frees it.
  virtual void OnPipelineReport(std::unique_ptr<PipelineReport> report);

 private:
  void BindControls();
  void ChangeLanguage(int index);
  void OnSelectChanged(SkinUI::TNotify& msg);
  void OnTabSelect();
  void OnTimer(SkinUI::TNotify& msg);
  void OnCheckNet(std::uintptr_t result);
  void OnInstall(std::uintptr_t go);
  void OnExistingInstall();
  // The pipeline's callback, on a worker's thread.
  void PostReport(PipelineReport report);
  void ShowDownloadProgress(double fraction);
  void ShowInstallProgress(double reported);
  void ShowProgress(int percent);
  void OnDownloadFailed();
  void OnInstallFailed(const PipelineReport& report);
  void OnInstallSucceeded();
  void OnUninstallFailed();

  std::wstring DefaultFolder();
  std::wstring CustomFolder();
  std::wstring LanguageCode() const;
  void SelectPage(int page);
  void SetInstallButtonEnabled(bool enabled);
  bool IsTicked(const SkinUI::CCheckBox* box) const;
  std::uint64_t DownloadElapsedMs() const;

  MainWndServices services_;

  // Bound controls; null when the layout lacks them.
  SkinUI::CControl* win_ctn_ = nullptr;
  SkinUI::CTabLayout* title_tab_ = nullptr;
  SkinUI::CTabLayout* main_tab_ = nullptr;
  SkinUI::CControl* default_install_btn_ = nullptr;
  SkinUI::CControl* custome_btn_ = nullptr;
  SkinUI::CControl* tip_lbl_ = nullptr;
  SkinUI::CCheckBox* treaty_cb_ = nullptr;
  SkinUI::CCheckBox* treaty_btn_ = nullptr;
  SkinUI::CControl* custome_install_btn_ = nullptr;
  SkinUI::CEdit* install_dir_edit_ = nullptr;
  SkinUI::CControl* ch_dir_btn_ = nullptr;
  SkinUI::CCheckBox* create_ds_cb_ = nullptr;
  SkinUI::CCheckBox* create_qs_cb_ = nullptr;
  SkinUI::CControl* back_btn_ = nullptr;
  SkinUI::CControl* title_grp_ctn_ = nullptr;
  SkinUI::CControl* progress_an_lb_ = nullptr;
  SkinUI::CControl* progress_lb_ = nullptr;
  SkinUI::CProgress* install_prg_ = nullptr;
  SkinUI::CControl* open_produce_btn_ = nullptr;
  SkinUI::CControl* finished_lbl_ = nullptr;
  SkinUI::CControl* soft_name_lbl_ = nullptr;
  SkinUI::CControl* install_logo_ = nullptr;
  SkinUI::CCombo* language_combo_ = nullptr;

  std::unique_ptr<InstallSession> session_;
  std::unique_ptr<Utils::Thread> network_checker_;
  std::wstring existing_install_dir_;
  bool existing_install_found_ = false;
  std::wstring uninstaller_path_;
  std::wstring install_dir_;
  std::wstring start_exe_path_;
  std::wstring uninst_ep_;
  std::wstring start_url_;
  std::int32_t startup_style_ = 0;
  std::uint32_t top_show_delay_ms_ = 3000;
  std::uint32_t finish_close_delay_ms_ = 0xFFFFFFFFu;
  int start_page_ = 0;
  InstallProgress install_progress_;
  bool admin_account_ = true;
  bool elevated_ = true;
  std::uint64_t reports_handled_ = 0;
};

}  // namespace ui
