// What the installer window leaves behind and reports once the pipeline has spoken: the
// registry values and ini files of a successful installation, opening the product, and
// the failure-reason texts sent as analytics events.
//
// Plain functions of their arguments (the window's fields), the per-user registry store,
// the files they name and the environment. None throws; a write that fails is reported
// through the result, and the caller (the window) still counts the installation as
// successful. Meant for the UI thread: OpenProduct pumps the window's messages, and
// the reason functions report through the installer's analytics functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "src/core/stage_report.h"

namespace ui {

// One report of the pipeline as the window receives it (message 2024).
struct PipelineReport {
  StageCode code{};
  double value = 0;
  std::wstring text;
};

// Records the installation in the registry store: "InstallPath" = `install_dir`; when
// `uninst_ep` is empty it becomes "<install_dir>/uninst.ep" (the window's field is
// updated); "UnInstallEp" = `uninst_ep` only when that file exists (otherwise an earlier
// value is left as it is). Strings are stored without a terminator. True when every
// value due was written; false when the store cannot be written.
bool WriteInstallRecords(std::wstring_view install_dir, std::wstring& uninst_ep);

// The installed product's tracker folder: "TarvexData/Quillmark" under %APPDATA%, or
// under the common documents folder when %APPDATA% is unknown.
std::wstring TrackerFolder();

// Writes "<install_dir>/set.ini", section "Install": "APPStore" (this program's file
// name), "AppName" ("Quillmark") and "DeviceID" (a new GUID text on every call). Then
// creates the tracker folder with its missing levels; when that works, writes
// "TXAnalyticsIni" (the state file's path) into set.ini and "UpdateTime" (the local
// time as "YYYY-MM-DD hh:mm:ss", month to seconds with two digits) into section "Init"
// of "<tracker folder>/TXAnalytics.ini". Other lines of both files are kept. True when
// every write succeeded. (The process locale is left alone; see the source.)
bool WriteProductIni(std::wstring_view install_dir);

// What OpenProduct started.
struct OpenedProduct {
  bool start_page = false;  // `start_url` was handed to the shell
  bool product = false;     // the product executable is running
};

// Opens the start page when `start_url` is longer than 5 characters; then, when
// `start_exe_path` names an existing file, pumps `window`'s messages for about 100 ms
// (Utils::PumpMessages) and starts it with no arguments.
OpenedProduct OpenProduct(std::wstring_view start_url, std::wstring_view start_exe_path, const void* window);

// A report value as the integer of the "code=" fields: truncated towards zero, NaN as 0,
// and values beyond the 32-bit range held at its ends (the installer's "long").
std::int32_t ReportCode(double value);

// Every reason text holds at most this many characters.
inline constexpr std::size_t kReasonLimit = 200;

// "1.code=%ld；2.msg=%s；3.缓存磁盘容量=%.2fG；4.缓存读写权限=%s；5.服务器连接状态code=%d"
// filled with ReportCode(value), `message`, `free_gib` (always with a "." as decimal
// point), `permission` and `network`. When the whole text would exceed kReasonLimit
// characters, `message` is shortened so that the figures after it survive.
std::wstring FormatDownloadFailureReason(double value, std::wstring_view message, double free_gib,
                                         std::wstring_view permission, std::uint32_t network);

// The download-failure reason for `report` as measured now in `install_dir`: the package
// file "<install_dir>/__Package_Quillmark.exe" is the probe. When it exists and cannot
// be deleted the permission is "无权限"; otherwise it is created and deleted again,
// giving "可读", or "无权限" when it cannot be created. Free space is that of the folder's
// volume in GiB (0 when unknown); the network state is Utils::CheckNetwork's result.
std::wstring DownloadFailureReasonText(const PipelineReport& report, std::wstring_view install_dir);

// Builds DownloadFailureReasonText and reports it as the task event "下载失败原因" with
// the extra property "AB" = `ab_group`. Returns the text.
std::wstring DownloadFailureReason(const PipelineReport& report, std::wstring_view install_dir,
                                   std::wstring_view ab_group);

// ":1.code=%ld；2.msg=%s" with ReportCode(value) and the report's text, at most
// kReasonLimit characters.
std::wstring ErrorDetailReasonText(const PipelineReport& report);

// Reports ErrorDetailReasonText as the task event "下载失败原因" when `is_download`,
// "安装失败原因" otherwise, with "AB" = `ab_group`. Returns the text.
std::wstring ErrorDetailReason(const PipelineReport& report, bool is_download, std::wstring_view ab_group);

}  // namespace ui
