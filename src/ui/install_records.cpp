/*
 * Records a finished installation and builds the failure texts sent to analytics.
 * WriteInstallRecords fills the registry store. WriteProductIni writes set.ini and, after creating
 * the folder TrackerFolder names, the tracker's state file. OpenProduct hands the start page and
 * the product to the shell. Each reason text combines a pipeline report with measurements taken at
 * call time (network state, a write probe on the package path, free space). It is cut to
 * kReasonLimit and sent as a task event carrying the AB group.
 */
#include "src/ui/install_records.h"

#include <fcntl.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "analytics/tracker/installer_analytics.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/profile_file.h"
#include "platform/shell_open.h"
#include "platform/unique_fd.h"
#include "src/core/utils.h"
#include "src/install/download_installer.h"
#include "src/ui/install_preconditions.h"

namespace ui {
namespace {

namespace fs = std::filesystem;

bool FileExists(std::wstring_view path) {
  std::error_code ignored;
  return !path.empty() && fs::is_regular_file(platform::NativePath(path), ignored);
}

// "%.2f" that never takes a decimal comma from the process locale.
std::wstring FixedTwoDecimals(double value) {
  // Infinity or NaN would print as words rather than digits, so they are written as 0.00.
  if (!std::isfinite(value)) value = 0;
  // The widest fixed form of a double with two decimals is about 313 characters, so to_chars never
  // runs out of room here.
  char digits[400];
  const auto printed = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 2);
  return platform::Utf8ToWide(std::string_view(digits, static_cast<std::size_t>(printed.ptr - digits)));
}

std::wstring Limited(std::wstring text) {
  if (text.size() > kReasonLimit) text.resize(kReasonLimit);
  return text;
}

// The write-permission word of the probe file (see DownloadFailureReasonText).
std::wstring ProbePermission(const fs::path& probe) {
  std::error_code error;
  // symlink_status also sees a dangling link. An existing entry that cannot be removed gives the
  // no-permission word without any attempt to create the file.
  if (fs::exists(fs::symlink_status(probe, error)) && !fs::remove(probe, error)) return L"无权限";
  const platform::UniqueFd created(::open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!created) return L"无权限";
  // The probe is deleted again and a failed delete is ignored; only the creation decides the word.
  fs::remove(probe, error);
  return L"可读";
}

void ReportReason(const wchar_t* event, const std::wstring& reason, std::wstring_view ab_group) {
  tarvex::analytics::ReportTaskEvent(event, 0, reason, {{L"AB", std::wstring(ab_group)}});
}

}  // namespace

bool WriteInstallRecords(std::wstring_view install_dir, std::wstring& uninst_ep) {
  bool written = Utils::WriteRegString(L"InstallPath", install_dir);
  // This fills the caller's field, so later code sees the derived path even when no file exists
  // there yet.
  if (uninst_ep.empty()) uninst_ep = JoinPath(install_dir, kUninstallEntryName);
  // The write sits before the "&& written", so it still runs after the first write failed, while
  // any failure keeps the result false.
  if (FileExists(uninst_ep)) written = Utils::WriteRegString(L"UnInstallEp", uninst_ep) && written;
  return written;
}

std::wstring TrackerFolder() {
  fs::path base = platform::AppDataPath();
  if (base.empty()) base = platform::CommonDocumentsPath();
  return platform::WidePath(base / "TarvexData" / "Quillmark");
}

// The original program switched the C runtime's locale to "en_GB.UTF-8" here, for the
// whole process. Nothing written below depends on the locale (the time is numeric and
// the files are UTF-8), while on this platform the locale decides the "ANSI" code page
// that other threads convert with at this moment (the package runner reads the
// package's output while set.ini is written), so switching it would race with them.
bool WriteProductIni(std::wstring_view install_dir) {
  platform::ProfileFile settings(platform::NativePath(JoinPath(install_dir, L"set.ini")));
  // Each following write is attempted even after an earlier one failed; the "&& written" chain
  // only keeps the failure.
  bool written =
      settings.WriteString(L"Install", L"APPStore", platform::WidePath(platform::ExecutablePath().filename()));
  written = settings.WriteString(L"Install", L"AppName", kProductFolderName) && written;
  written = settings.WriteString(L"Install", L"DeviceID", Utils::NewGuidString()) && written;

  const std::wstring tracker_folder = TrackerFolder();
  // A tracker folder that cannot be created stops here. TXAnalyticsIni and UpdateTime are not
  // written, while the three values above stay in set.ini.
  if (!Utils::CreateDirectories(tracker_folder)) return false;
  const std::wstring state_file = JoinPath(tracker_folder, L"TXAnalytics.ini");
  written = settings.WriteString(L"Install", L"TXAnalyticsIni", state_file) && written;

  const platform::LocalTime now = platform::GetLocalTime();
  wchar_t update_time[64];
  // There are only numeric fields, so the locale cannot change the text. 64 characters leave room
  // beyond the 19 of a four-digit year.
  std::swprintf(update_time, 64, L"%d-%02d-%02d %02d:%02d:%02d", now.year, now.month, now.day, now.hour, now.minute,
                now.second);
  platform::ProfileFile state(platform::NativePath(state_file));
  return state.WriteString(L"Init", L"UpdateTime", update_time) && written;
}

OpenedProduct OpenProduct(std::wstring_view start_url, std::wstring_view start_exe_path, const void* window) {
  OpenedProduct opened;
  if (start_url.size() > 5) opened.start_page = platform::ShellOpen(platform::WideToUtf8(start_url));
  if (FileExists(start_exe_path)) {
    Utils::PumpMessages(window);
    opened.product = platform::ShellOpen(platform::WideToUtf8(start_exe_path));
  }
  return opened;
}

std::int32_t ReportCode(double value) {
  if (std::isnan(value)) return 0;
  constexpr double lowest = std::numeric_limits<std::int32_t>::min();
  constexpr double highest = std::numeric_limits<std::int32_t>::max();
  // Converting a double outside the int32 range would be undefined, so the ends are checked first.
  // 3e9 gives 2147483647, -3e9 gives -2147483648, and inside the range -1.7 truncates to -1.
  if (value <= lowest) return std::numeric_limits<std::int32_t>::min();
  if (value >= highest) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

std::wstring FormatDownloadFailureReason(double value, std::wstring_view message, double free_gib,
                                         std::wstring_view permission, std::uint32_t network) {
  const std::wstring head = L"1.code=" + std::to_wstring(ReportCode(value)) + L"；2.msg=";
  const std::wstring tail = L"；3.缓存磁盘容量=" + FixedTwoDecimals(free_gib) + L"G；4.缓存读写权限=" +
                            std::wstring(permission) + L"；5.服务器连接状态code=" +
                            std::to_wstring(static_cast<std::int32_t>(network));
  // The message gets whatever kReasonLimit leaves after head and tail. When those two alone exceed
  // it, the message is dropped entirely and Limited then cuts into the tail.
  const std::size_t room = kReasonLimit > head.size() + tail.size() ? kReasonLimit - head.size() - tail.size() : 0;
  return Limited(head + std::wstring(message.substr(0, room)) + tail);
}

std::wstring DownloadFailureReasonText(const PipelineReport& report, std::wstring_view install_dir) {
  const std::uint32_t network = Utils::CheckNetwork();
  // The probe is the very file the download writes, so the permission word describes that path.
  const fs::path probe = platform::NativePath(CDownloadInstaller::PackagePathFor(std::wstring(install_dir)));
  const std::wstring permission = ProbePermission(probe);
  const std::optional<std::uint64_t> available = AvailableBytes(install_dir);
  // 1u << 30 is 1073741824, so 536870912 available bytes print as 0.50.
  const double free_gib = available ? static_cast<double>(*available) / static_cast<double>(1u << 30) : 0.0;
  return FormatDownloadFailureReason(report.value, report.text, free_gib, permission, network);
}

std::wstring DownloadFailureReason(const PipelineReport& report, std::wstring_view install_dir,
                                   std::wstring_view ab_group) {
  std::wstring reason = DownloadFailureReasonText(report, install_dir);
  ReportReason(L"下载失败原因", reason, ab_group);
  return reason;
}

std::wstring ErrorDetailReasonText(const PipelineReport& report) {
  return Limited(L":1.code=" + std::to_wstring(ReportCode(report.value)) + L"；2.msg=" + report.text);
}

std::wstring ErrorDetailReason(const PipelineReport& report, bool is_download, std::wstring_view ab_group) {
  std::wstring reason = ErrorDetailReasonText(report);
  ReportReason(is_download ? L"下载失败原因" : L"安装失败原因", reason, ab_group);
  return reason;
}

}  // namespace ui
