/*
 * Runs the installer's wizard window and drives it from the first screen to the last. InitWindow
 * binds the skin's named controls, loads the language and starts an InstallSession, then checks
 * for an existing installation. A click calls StartInstall, whose checks lead either to the
 * network-check thread's "checknet" or straight to an "install" notification; OnInstall then
 * starts the session. Pipeline reports from worker threads pass through PostReport, a posted task
 * and kPipelineReportMessage into OnPipelineReport, which updates progress and switches pages.
 * Each page change is restyled through the "tabselect" notification in OnTabSelect.
 */
#include "src/ui/main_wnd.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <utility>

#include "analytics/tracker/installer_analytics.h"
#include "platform/codepage.h"
#include "platform/resource.h"
#include "platform/shell_open.h"
#include "skinui/controls/containers.h"
#include "skinui/controls/controls.h"
#include "skinui/controls/edit.h"
#include "src/core/installer_settings.h"
#include "src/core/utils.h"
#include "src/ui/message_box_wnd.h"
#include "src/ui/sequence_controls.h"
#include "src/ui/skin_language.h"

namespace ui {
namespace {

namespace style = SkinUI::host::style;
using SkinUI::CControl;
using tarvex::analytics::ExtraProperties;

// The indices of the pages in mainTabLt, passed to SelectPage and compared with CurrentPage.
constexpr int kOneClickPage = 0;
constexpr int kCustomPage = 1;
constexpr int kProgressPage = 2;
constexpr int kFinishedPage = 3;

// The background of winCtn and the title-bar variant for each page (-1: unchanged).
struct PageLook {
  const wchar_t* background;
  int title_variant;
};
// Any other page, including -1 when no tab layout is bound, gets bg1 with title variant 0. The
// progress page's -1 keeps the title bar as it is.
PageLook LookOf(int page) {
  switch (page) {
    case kOneClickPage: return {L"res\\mainWnd\\bg1.png", 1};
    case kCustomPage: return {L"res\\mainWnd\\bg2.png", 1};
    case kProgressPage: return {L"res\\mainWnd\\bg3.png", -1};
    case kFinishedPage: return {L"res\\mainWnd\\bg4.png", 2};
    default: return {L"res\\mainWnd\\bg1.png", 0};
  }
}

// A report value as an integer field of the window: truncated, NaN as 0, held to the
// target's range (a package may print any number).
template <typename Integer>
Integer TruncatedTo(double value) {
  // NaN must be caught first: every comparison with NaN is false, so it would fall through to the
  // cast. For example, TruncatedTo<std::uint32_t>(-5.0) gives 0, 3.9 gives 3 and 1e12 gives
  // 4294967295.
  if (std::isnan(value)) return 0;
  const double low = static_cast<double>(std::numeric_limits<Integer>::min());
  const double high = static_cast<double>(std::numeric_limits<Integer>::max());
  if (value <= low) return std::numeric_limits<Integer>::min();
  if (value >= high) return std::numeric_limits<Integer>::max();
  return static_cast<Integer>(value);
}

}  // namespace

MainWndServices RealMainWndServices() {
  // The order follows MainWndServices: check_network, free_space, process_running and privileges.
  return {&Utils::CheckNetwork, &AvailableBytes, &IsProcessRunning, &CurrentInstallPrivileges};
}

CMainWnd::CMainWnd(MainWndServices services)
    : CSkinFrame(DescriptorForLayout(L"MainWnd.xml")), services_(std::move(services)) {
  // A caller may replace only some services, as a test replacing process_running alone does. Each
  // empty one is filled from the real set, so later calls need no null checks.
  MainWndServices real = RealMainWndServices();
  if (!services_.check_network) services_.check_network = real.check_network;
  if (!services_.free_space) services_.free_space = real.free_space;
  if (!services_.process_running) services_.process_running = real.process_running;
  if (!services_.privileges) services_.privileges = real.privileges;
}

CMainWnd::~CMainWnd() {
  // No report may reach a half-destroyed window: close it first, so the tasks still
  // queued find it gone (and free their records), then wait for the workers.
  if (IsWindow()) DestroyWindow();
  session_.reset();
  // The checker's lambda uses this, pm_ and services_, so it must finish before the members are
  // destroyed.
  if (network_checker_) network_checker_->Join();
}

// A value of -1 matches no page constant, so every check of the page fails when no tab layout is
// bound.
int CMainWnd::CurrentPage() const { return main_tab_ ? main_tab_->GetCurSel() : -1; }

std::unique_ptr<CControl> CMainWnd::CreateControl(std::wstring_view class_name) {
  // The image-sequence factory is tried first; an empty result falls through to the frame's own
  // controls.
  if (std::unique_ptr<CControl> control = SkinUI::CreateSequenceControl(class_name)) return control;
  return CSkinFrame::CreateControl(class_name);
}

// The order matters. Controls are bound before any field is used, and the language is loaded
// before the label widths are measured. The session exists before the existing-install check,
// which may start an install or close the window.
void CMainWnd::InitWindow() {
  CSkinFrame::InitWindow();
  SetStyle((GetStyle() & ~(style::kCaption | style::kMaximizeBox)) | style::kClipSiblings | style::kClipChildren);
  SetExStyle(GetExStyle() & ~SkinUI::host::ex_style::kTopmost);
  // An icon is set only when the resource is found and has bytes.
  if (auto icon = platform::Resource::Find(kWindowIconResourceType, kWindowIconResourceId); icon && icon->size()) {
    SetIcon(std::vector<std::uint8_t>(icon->bytes().begin(), icon->bytes().end()));
  }

  BindControls();

  if (language_combo_) {
    // The combo and the loaded texts both follow the settings' LanguageIndex. ChangeLanguage is
    // called directly so the texts are loaded here.
    language_combo_->SelectItem(InstallerSettings::Instance().LanguageIndex, false);
    ChangeLanguage(InstallerSettings::Instance().LanguageIndex);
  }
  for (const wchar_t* name : {L"softNameLbl", L"bTitleLbl1", L"bTitleLbl2", L"bTitleLbl3"}) {
    if (CControl* label = FindControl(name)) {
      label->SetText(kProductFolderName);
      // Each title label is sized to its measured text, so the product name neither clips nor
      // leaves a gap.
      label->SetFixedWidth(label->MeasureText(label->GetText()).cx);
    }
  }

  // The callback runs on pipeline worker threads and only posts the report to the UI thread.
  session_ = std::make_unique<InstallSession>([this](PipelineReport report) { PostReport(std::move(report)); },
                                              PipelineConfig::FromSettings(InstallerSettings::Instance()));

  const ExistingInstall existing = DetectExistingInstall();
  existing_install_dir_ = existing.folder;
  uninstaller_path_ = existing.uninstaller;
  // An existing install counts as found exactly when its folder is non-empty.
  existing_install_found_ = !existing_install_dir_.empty();

  // DefaultFolder also refreshes admin_account_ and elevated_, which are later passed to
  // Configure.
  if (install_dir_edit_) install_dir_edit_->SetText(DefaultFolder());
  CenterWindow();

  if (existing_install_found_) OnExistingInstall();
}

void CMainWnd::BindControls() {
  // The lambda deduces Control from the field's type. A control that exists but has another type
  // casts to null, so each field is either of its declared type or null.
  auto as = [this]<typename Control>(const wchar_t* name, Control*& field) {
    CControl* control = FindControl(name);
    field = control ? dynamic_cast<Control*>(control) : nullptr;
  };
  as(L"winCtn", win_ctn_);
  as(L"titleTabLt", title_tab_);
  as(L"mainTabLt", main_tab_);
  as(L"defaultInstallBtn", default_install_btn_);
  as(L"customeBtn", custome_btn_);
  as(L"tipLbl", tip_lbl_);
  as(L"treatyCb", treaty_cb_);
  as(L"treatyBtn", treaty_btn_);
  as(L"customeInstallBtn", custome_install_btn_);
  as(L"installDirEdit", install_dir_edit_);
  as(L"chDirBtn", ch_dir_btn_);
  as(L"createDSCb", create_ds_cb_);
  as(L"createQSCb", create_qs_cb_);
  as(L"backBtn", back_btn_);
  as(L"titleGrpCtn", title_grp_ctn_);
  as(L"progressAnLb", progress_an_lb_);
  as(L"progressLb", progress_lb_);
  as(L"installPrg", install_prg_);
  as(L"openProduceBtn", open_produce_btn_);
  as(L"finishedLbl", finished_lbl_);
  as(L"softNameLbl", soft_name_lbl_);
  as(L"installLogo", install_logo_);
  as(L"languageCombo", language_combo_);
}

void CMainWnd::ChangeLanguage(int index) {
  // The code is empty, so the index alone picks the language.
  LoadLanguage(index, L"");
  if (CControl* root = pm_.GetRoot()) root->NeedUpdate();
  for (const wchar_t* name : {L"lbLanguage", L"lbInstallPath", L"backBtn"}) {
    CControl* control = FindControl(name);
    if (!control) continue;
    int padding = 0;
    if (auto* label = dynamic_cast<SkinUI::CLabel*>(control)) padding = label->GetTextPadding().left;
    // Each control gets a width that fits its new text. For example, 80 px of text with a label's
    // left padding of 6 gives 86.
    control->SetFixedWidth(control->MeasureText(control->GetText()).cx + padding);
  }
}

void CMainWnd::OnExistingInstall() {
  // The loader callback lets the existing install's recorded language pick the texts, and the
  // combo then shows the index that comes back.
  const int language = ExistingInstallLanguage(
      existing_install_dir_, [](int index, std::wstring_view code) { return LoadLanguage(index, code); });
  if (language_combo_) language_combo_->SelectItem(language, false);

  // A running product ends the flow at once with a message.
  if (services_.process_running(kProductExeName) != 0) {
    ShowMessageBox(this, DescriptorForLayout(kMessageBoxWithButton), kProductRunningText, kNoticeCaption);
    Close();
    return;
  }
  // OK reinstalls into the existing folder with both shortcuts, and "other" just closes. Any other
  // result launches the installed executable with its folder as the working directory.
  switch (ShowMessageBox(this, DescriptorForLayout(kInstalledPathTipLayout))) {
    case kDialogOk: StartInstall(existing_install_dir_, true, true); break;
    case kDialogOther: Close(); break;
    default:  // the open button, or the dialog ended without a click
      start_exe_path_ = JoinPath(existing_install_dir_, kProductExeName);
      platform::ShellOpen(platform::WideToUtf8(start_exe_path_), {}, platform::WideToUtf8(existing_install_dir_));
      Close();
      break;
  }
}

std::wstring CMainWnd::DefaultFolder() {
  // The flags are computed afresh with every default folder, and the pipeline gets the
  // latest.
  const InstallPrivileges privileges = services_.privileges();
  admin_account_ = privileges.admin_account;
  elevated_ = privileges.elevated;
  return DefaultInstallFolderFor({existing_install_dir_, uninstaller_path_}, privileges);
}

std::wstring CMainWnd::CustomFolder() {
  const std::wstring text = install_dir_edit_ ? install_dir_edit_->GetText() : std::wstring();
  // Passes the edit's text together with DefaultFolder(), which also refreshes the privilege
  // flags.
  return CustomInstallFolder(text, DefaultFolder());
}

std::wstring CMainWnd::LanguageCode() const {
  // Empty when there is no combo. Otherwise it is the table code of the selected index.
  return language_combo_ ? LanguageCodeOf(language_combo_->GetCurSel()) : std::wstring();
}

bool CMainWnd::IsTicked(const SkinUI::CCheckBox* box) const { return box && box->IsSelected(); }

void CMainWnd::SetInstallButtonEnabled(bool enabled) {
  if (custome_install_btn_) custome_install_btn_->SetEnabled(enabled);
}

void CMainWnd::SelectPage(int page) {
  if (main_tab_) main_tab_->SelectItem(page);
}

// "IN" stands for the group until a session exists.
std::wstring CMainWnd::ab_group() const { return session_ ? session_->AbGroup() : L"IN"; }

bool CMainWnd::StartInstall(const std::wstring& path, bool create_desktop_shortcut, bool create_quick_launch) {
  if (!session_) return false;  // the window was never created
  // A running old uninstaller closes the window only during an existing-install flow; otherwise
  // the user can try again. Both process checks return before the button is disabled, so they need
  // not re-enable it.
  if (services_.process_running(kOldUninstallerProcessName) != 0) {
    ShowMessageBox(this, DescriptorForLayout(kMessageBoxWithButton), kProductRunningText, kNoticeCaption);
    if (existing_install_found_) Close();
    return false;
  }
  if (services_.process_running(kProductExeName) != 0) {
    ShowMessageBox(this, DescriptorForLayout(kMessageBoxWithButton), kProductRunningText, kNoticeCaption);
    Close();
    return false;
  }
  // Disabled until OnInstall runs; both failure branches below send "install" with 0 to re-enable
  // it.
  SetInstallButtonEnabled(false);

  // The package is downloaded into the folder and then run, so a folder that another
  // user could change under it is as invalid as one that cannot be made.
  std::wstring reason;
  // The checks short-circuit, so an empty path creates nothing and a folder that cannot be created
  // is never checked for privacy.
  if (path.empty() || !Utils::CreateDirectories(path) || !Utils::IsPrivateFolder(path, reason)) {
    ShowMessageBox(this, DescriptorForLayout(kMessageBoxWithoutButtons), kInvalidPathText, kNoticeCaption);
    pm_.SendNotify(pm_.GetRoot(), L"install", 0);
    return false;
  }
  if (!HasEnoughFreeSpace(path, services_.free_space)) {
    ShowMessageBox(this, DescriptorForLayout(kMessageBoxWithoutButtons),
                   LowDiskText(&SkinUI::CPaintManager::GetMultiLanguageString), kNoticeCaption);
    pm_.SendNotify(pm_.GetRoot(), L"install", 0);
    return false;
  }

  install_dir_ = path;
  // Where KeepExistingInPlace holds for this path, no uninstaller path is handed on.
  std::wstring uninstaller = KeepExistingInPlace(path, existing_install_dir_) ? std::wstring() : uninstaller_path_;
  const InstallerSettings& settings = InstallerSettings::Instance();
  session_->Configure({settings.DownloadUrl, std::move(uninstaller), path, create_desktop_shortcut, create_quick_launch,
                       admin_account_, elevated_, LanguageCode()});

  if (settings.IsCheckNet) {
    // A previous checker is joined and dropped first, so at most one checker thread is alive.
    if (network_checker_) {
      network_checker_->Join();
      network_checker_.reset();
    }
    CControl* root = pm_.GetRoot();
    network_checker_ = std::make_unique<Utils::Thread>(nullptr, L"ABDEF", [this, root](void*) {
      // The connectivity query needs no COM here; the result goes back queued.
      const std::uint32_t result = services_.check_network();
      pm_.SendNotify(root, L"checknet", result, 0, true);
    });
    network_checker_->Start();
  } else {
    // Without a network check, the go signal is queued in the same way the checker's result is.
    pm_.SendNotify(pm_.GetRoot(), L"install", 1, 0, true);
  }
  return true;
}

void CMainWnd::Notify(SkinUI::TNotify& msg) {
  if (msg.type == L"selectchanged") {
    OnSelectChanged(msg);
  } else if (msg.type == L"tabselect") {
    OnTabSelect();
  } else if (msg.type == L"checknet") {
    OnCheckNet(msg.wParam);
  } else if (msg.type == L"install") {
    OnInstall(msg.wParam);
  } else if (msg.type == L"timer") {
    OnTimer(msg);
  } else if (msg.type == L"itemselect") {
    // Only the language combo's selection changes the language.
    if (msg.sender && msg.sender == language_combo_) ChangeLanguage(language_combo_->GetCurSel());
  }
  // The base frame gets every notification, including those handled above.
  CSkinFrame::Notify(msg);
}

void CMainWnd::OnCheckNet(std::uintptr_t result) {
  // Any result below 0x10000 counts as good. For example, 0xFFFF passes and 0x10000 shows the
  // bad-network message and sends 0.
  const bool good = result < 0x10000;
  if (!good) ShowMessageBox(this, DescriptorForLayout(kMessageBoxWithoutButtons), kBadNetworkText, kNoticeCaption);
  pm_.SendNotify(pm_.GetRoot(), L"install", good ? 1 : 0);
}

void CMainWnd::OnInstall(std::uintptr_t go) {
  // A go of 0 only re-enables the button. The page is recorded before switching, so failures can
  // return to the page the install started from.
  if (go != 0 && session_) {
    start_page_ = CurrentPage();
    // A new attempt starts its install share afresh: a failed one must not leave the
    // bar at its end for the next.
    install_progress_.Reset();
    SelectPage(kProgressPage);
    tarvex::analytics::ReportViewEvent(ExtraProperties{{L"AB", ab_group()}});
    session_->Start();
  }
  SetInstallButtonEnabled(true);
}

void CMainWnd::OnClick(SkinUI::TNotify& msg) {
  CControl* sender = msg.sender;
  // Senders are compared by pointer. Because the sender is non-null here, an unbound (null) field
  // never matches.
  if (!sender) return;
  const ExtraProperties ab{{L"AB", ab_group()}};
  if (sender == default_install_btn_) {
    tarvex::analytics::ReportClickEvent(ab, L"立即安装");
    // Without the agreement ticked, nothing starts and the tip is shown instead.
    if (IsTicked(treaty_cb_))
      StartInstall(DefaultFolder(), true, true);
    else if (tip_lbl_)
      tip_lbl_->SetVisible(true);
  } else if (sender == custome_btn_) {
    tarvex::analytics::ReportClickEvent(ab, L"自定义安装");
    SelectPage(kCustomPage);
    if (custome_install_btn_) custome_install_btn_->SetFocus();
  } else if (sender == treaty_btn_) {
    if (kLicenceAgreementUrl[0] != L'\0') platform::ShellOpen(platform::WideToUtf8(kLicenceAgreementUrl));
  } else if (sender == back_btn_) {
    SelectPage(kOneClickPage);
  } else if (sender == ch_dir_btn_) {
    std::optional<std::wstring> folder = BrowseForFolder(kFolderDialogTitle);
    // The shell's path buffer holds 260 characters; a longer path is not taken.
    if (folder && folder->size() < 260 && install_dir_edit_) install_dir_edit_->SetText(*folder);
  } else if (sender == custome_install_btn_) {
    tarvex::analytics::ReportClickEvent(ab, L"自定义安装_立即安装");
    StartInstall(CustomFolder(), IsTicked(create_ds_cb_), IsTicked(create_qs_cb_));
  } else if (sender == open_produce_btn_) {
    tarvex::analytics::ReportClickEvent(ab, L"立即体验");
    // Startup style 2 opens the product only from this button; style 1 opens it when the install
    // succeeds.
    if (startup_style_ == 2) OpenProduct(start_url_, start_exe_path_, static_cast<const SkinUI::CNativeWindow*>(this));
    Close();
  } else if (sender->GetName() == L"closebtn") {
    // On the finished page the window closes without asking; elsewhere the exit dialog must return
    // OK.
    if (CurrentPage() == kFinishedPage || ShowMessageBox(this, DescriptorForLayout(kExitTipLayout)) == kDialogOk) {
      Close();
    }
  } else {
    CSkinFrame::OnClick(msg);
  }
}

void CMainWnd::OnSelectChanged(SkinUI::TNotify& msg) {
  if (!msg.sender) return;
  if (msg.sender == treaty_cb_) {
    // The link checkbox mirrors the agreement box, and custom install is enabled only while the
    // agreement is ticked.
    const bool ticked = treaty_cb_->IsSelected();
    if (treaty_btn_) treaty_btn_->SetCheck(ticked, true);
    if (custome_btn_) custome_btn_->SetEnabled(ticked);
    if (ticked && tip_lbl_) tip_lbl_->SetVisible(false);
  } else if (msg.sender == treaty_btn_) {
    // The link never changes state by itself.
    treaty_btn_->SetCheck(IsTicked(treaty_cb_), false);
  }
}

void CMainWnd::OnTabSelect() {
  // For example, page 2 shows bg3 and keeps the title variant. It starts the progress animation,
  // hides the title group, shows the logo and hides the back button. Page 3 stops the progress
  // animation's timer and starts the finished animation.
  const int page = CurrentPage();
  const PageLook look = LookOf(page);
  if (win_ctn_) win_ctn_->SetBkImage(look.background);
  if (title_tab_ && look.title_variant >= 0) title_tab_->SelectItem(look.title_variant);
  auto* progress_animation = dynamic_cast<SkinUI::CSequenceLabel*>(progress_an_lb_);
  if (page == kProgressPage && progress_animation) progress_animation->Start();
  if (page == kFinishedPage) {
    if (progress_animation) progress_animation->KillTimer(ui::kSequenceTimerId);
    if (auto* finished = dynamic_cast<SkinUI::CSequenceLabel*>(finished_lbl_)) finished->Start();
  }
  const bool installing = page == kProgressPage;
  if (title_grp_ctn_) title_grp_ctn_->SetVisible(!installing);
  if (install_logo_) install_logo_->SetVisible(installing);
  if (back_btn_) back_btn_->SetVisible(page == kCustomPage);
  if (win_ctn_) win_ctn_->Invalidate();
}

void CMainWnd::OnTimer(SkinUI::TNotify& msg) {
  // Only timers of the root control count. Each is killed when it fires, so each acts once.
  if (!msg.sender || msg.sender != pm_.GetRoot()) return;
  if (msg.wParam == kBringToFrontTimer) {
    BringToFront();
    pm_.KillTimer(msg.sender, kBringToFrontTimer);
  } else if (msg.wParam == kSelfCloseTimer) {
    pm_.KillTimer(msg.sender, kSelfCloseTimer);
    Close();
  }
}

std::intptr_t CMainWnd::HandleMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  // No closing while the package is being fetched and installed (Alt+F4 included).
  if (msg == SkinUI::WM_CLOSE && CurrentPage() == kProgressPage) return 0;
  return CSkinFrame::HandleMessage(msg, wParam, lParam);
}

std::intptr_t CMainWnd::HandleCustomMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam,
                                            bool& handled) {
  if (msg == kPipelineReportMessage) {
    handled = true;
    // Takes ownership of the record that PostReport's task released, so it is freed when this
    // scope ends.
    std::unique_ptr<PipelineReport> report(reinterpret_cast<PipelineReport*>(lParam));
    if (report) OnPipelineReport(std::move(report));
    return 0;
  }
  if (msg == kDownloaderStartMessage) {
    handled = true;
    // Forwarded to the session, which reports the event.
    if (session_) session_->ReportDownloaderStarted();
    return 0;
  }
  return CSkinFrame::HandleCustomMessage(msg, wParam, lParam, handled);
}

void CMainWnd::PostReport(PipelineReport report) {
  // The record crosses to the UI thread inside the task. If the window is gone before
  // the task runs, the task is dropped and the record with it.
  auto parcel = std::make_shared<std::unique_ptr<PipelineReport>>(std::make_unique<PipelineReport>(std::move(report)));
  // The record is released only when the task runs on the UI thread. SendMessage hands it
  // synchronously to HandleCustomMessage, which takes ownership.
  PostTask(
      [this, parcel] { SendMessage(kPipelineReportMessage, 0, reinterpret_cast<std::intptr_t>(parcel->release())); });
}

std::uint64_t CMainWnd::DownloadElapsedMs() const {
  if (!session_) return 0;
  const double seconds = session_->DownloadSeconds();
  // Truncated to whole milliseconds: for example, 2.5 s gives 2500, and zero or negative seconds
  // give 0.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds * 1000.0) : 0;
}

void CMainWnd::OnPipelineReport(std::unique_ptr<PipelineReport> report) {
  // Counted before the dispatch, so reports with unhandled codes are counted too.
  ++reports_handled_;
  switch (report->code) {
    // The funnel events of 1001, 1003, 1004, 1006, 2003 and 2004 went out with the
    // report, from the session.
    case StageCode::DL_CODE_PROGRESS: ShowDownloadProgress(report->value); break;
    case StageCode::DL_CODE_FAIL: OnDownloadFailed(); break;
    case StageCode::IST_CODE_START: WriteProductIni(install_dir_); break;
    case StageCode::IST_CODE_PROGRESS: ShowInstallProgress(report->value); break;
    case StageCode::IST_CODE_SUCCESS: OnInstallSucceeded(); break;
    case StageCode::IST_CODE_FAIL: OnInstallFailed(*report); break;
    case StageCode::IST_CODE_INST_PATH: install_dir_ = report->text; break;
    case StageCode::IST_CODE_EXE_PATH: start_exe_path_ = report->text; break;
    case StageCode::IST_CODE_UNINST_EP: uninst_ep_ = report->text; break;
    case StageCode::IST_CODE_START_URL: start_url_ = report->text; break;
    // The package-supplied numbers are clamped into each field's range by TruncatedTo.
    case StageCode::IST_CODE_STARTUP_STYLE: startup_style_ = TruncatedTo<std::int32_t>(report->value); break;
    case StageCode::IST_CODE_TOP_SHOW_DETENTION: top_show_delay_ms_ = TruncatedTo<std::uint32_t>(report->value); break;
    case StageCode::IST_CODE_FINISH_CLOSE_DETENTION:
      finish_close_delay_ms_ = TruncatedTo<std::uint32_t>(report->value);
      break;
    case StageCode::IST_CODE_MESSAGE:
      ShowMessageBox(this, DescriptorForLayout(kMessageBoxWithButton), report->text, kPackageMessageCaption);
      break;
    case StageCode::UNIST_CODE_FAIL:
    case StageCode::UNIST_CODE_ERROR: OnUninstallFailed(); break;
    default: break;
  }
}

void CMainWnd::ShowProgress(int percent) {
  // The label's user data holds the format that ProgressText fills with the percent and the
  // elapsed download time.
  const std::wstring format = progress_lb_ ? progress_lb_->GetUserData() : std::wstring();
  if (progress_lb_) progress_lb_->SetText(ProgressText(format, percent, DownloadElapsedMs()));
  if (install_prg_) install_prg_->SetValue(percent);
}

void CMainWnd::ShowDownloadProgress(double fraction) {
  // The download fraction maps into the bar by the settings' DownloadScale.
  ShowProgress(DownloadPercent(fraction, InstallerSettings::Instance().DownloadScale));
}

void CMainWnd::ShowInstallProgress(double reported) {
  // The install share uses the same scale and builds on install_progress_, which OnInstall resets
  // for each attempt.
  ShowProgress(install_progress_.Advance(reported, InstallerSettings::Instance().DownloadScale));
}

void CMainWnd::OnDownloadFailed() {
  // Cancel closes the window only during an existing-install flow. OK retries in the mode of the
  // page the install started from. In every case the start page is shown again here.
  switch (ShowMessageBox(this, DescriptorForLayout(kNetworkTipLayout))) {
    case kDialogCancel:
      if (existing_install_found_) Close();
      break;
    case kDialogOk:
      if (start_page_ == kCustomPage)
        StartInstall(CustomFolder(), IsTicked(create_ds_cb_), IsTicked(create_qs_cb_));
      else
        StartInstall(DefaultFolder(), true, true);
      break;
    default: break;
  }
  SelectPage(start_page_);
}

void CMainWnd::OnInstallFailed(const PipelineReport& report) {
  ShowMessageBox(this, DescriptorForLayout(kMessageBoxWithoutButtons),
                 report.text.empty() ? std::wstring(kInstallFailedText) : report.text, kNoticeCaption);
  // Only a bar above 69 is cleared. For example, 75 drops to 0 with its text cleared, while 50 is
  // left as it is.
  if (install_prg_ && install_prg_->GetValue() > 69) {
    if (progress_lb_) progress_lb_->SetText(ProgressText(L"", 0, 0));
    install_prg_->SetValue(0);
  }
  SelectPage(kOneClickPage);
}

void CMainWnd::OnInstallSucceeded() {
  if (install_prg_) {
    install_prg_->SetValue(100);
    std::filesystem::path resource = SkinUI::CPaintManager::GetResourcePath();
    // Without a resource path, the executable's own folder is used.
    if (resource.empty()) resource = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    const std::filesystem::path finished_bar = resource / "res" / "mainWnd" / "installPrg3.png";
    std::error_code error;
    // The error_code overload keeps a missing or unreadable file from throwing; the foreground
    // image is swapped only when the file exists.
    if (std::filesystem::is_regular_file(finished_bar, error)) {
      install_prg_->SetForeImage(platform::Utf8ToWide(finished_bar.string()));
      install_prg_->Invalidate();
    }
  }
  if (soft_name_lbl_) {
    soft_name_lbl_->SetText(kProductFolderName);
    soft_name_lbl_->SetVisible(true);
  }
  SelectPage(kFinishedPage);
  // An unwritable store or folder does not undo a successful installation.
  WriteInstallRecords(install_dir_, uninst_ep_);
  WriteProductIni(install_dir_);
  // Startup style 1 opens the product as soon as the install succeeds.
  if (startup_style_ == 1) OpenProduct(start_url_, start_exe_path_, static_cast<const SkinUI::CNativeWindow*>(this));
  if (CControl* root = pm_.GetRoot()) {
    // A delay of 0 sets no timer. The defaults are 3000 ms to bring the window forward and
    // 0xFFFFFFFF ms before it closes itself.
    if (top_show_delay_ms_ != 0) pm_.SetTimer(root, kBringToFrontTimer, top_show_delay_ms_);
    if (finish_close_delay_ms_ != 0) pm_.SetTimer(root, kSelfCloseTimer, finish_close_delay_ms_);
  }
}

void CMainWnd::OnUninstallFailed() {
  ShowMessageBox(this, DescriptorForLayout(kMessageBoxWithButton), kProductRunningText, kNoticeCaption);
  SelectPage(start_page_);
  // Closes only during an existing-install flow; otherwise the user stays on the start page.
  if (existing_install_found_) Close();
}

}  // namespace ui
