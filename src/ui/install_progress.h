// The main window's progress bar arithmetic and text: the download fills the first
// DownloadScale of the bar, the package's installation the rest.
//
// Plain functions of their arguments; any thread may call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ui {

// The bar's percent for a download report of `fraction` (0 to 1) with the configured
// scale: the truncation of fraction × scale × 100. NaN gives 0; the result is held to
// 0..100 so a report beyond the ends cannot push the bar outside its range.
int DownloadPercent(double fraction, double scale);

// The smoothed install share. Every install report moves it by 0.15 up to 0.95 and to
// the reported value when that is larger, so the bar never goes backwards and a package
// that reports 0 throughout still shows movement.
class InstallProgress {
 public:
  // Takes one install report's value (0 to 1) and returns the bar's percent: the
  // truncation of ((1 − scale) × share + scale) × 100, computed in double precision and
  // held to 0..100.
  int Advance(double reported, double scale);
  double share() const { return share_; }
  void Reset() { share_ = 0.0; }

 private:
  double share_ = 0.0;
};

// Reading of the download clock above which the text asks for patience, in ms.
inline constexpr std::uint64_t kPatienceAfterMs = 60'000;

inline constexpr wchar_t kProgressFormatWait[] = L"正在安装中:%d%%，请稍候...";
inline constexpr wchar_t kProgressFormatPatience[] = L"正在安装中:%d%%，请耐心等待...";
// The longest progress text shown.
inline constexpr std::size_t kProgressTextLimit = 250;

// True when `format` can be filled with one percent: it holds exactly one "%d" and no
// "%" other than that and "%%".
bool IsProgressFormat(std::wstring_view format);

// The progress text for `percent`: `custom_format` (the progress label's user data)
// when it is a progress format, else kProgressFormatPatience once the download clock
// reads more than kPatienceAfterMs and kProgressFormatWait before. "%%" becomes "%".
// At most kProgressTextLimit characters.
std::wstring ProgressText(std::wstring_view custom_format, int percent, std::uint64_t download_elapsed_ms);

}  // namespace ui
