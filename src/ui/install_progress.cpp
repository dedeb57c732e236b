/*
 * Turns pipeline reports into the progress bar's percent and label. DownloadPercent fills the
 * download share of the bar. An InstallProgress object smooths install reports over the rest.
 * ProgressText fills either a validated custom format or a built-in one.
 */
#include "src/ui/install_progress.h"

#include <algorithm>
#include <cmath>

namespace ui {
namespace {

int ToPercent(double value) {
  if (std::isnan(value)) return 0;
  // The value is truncated before clamping, so 99.9 shows 99 and the bar reaches 100 only on a
  // full value.
  return static_cast<int>(std::clamp(std::trunc(value), 0.0, 100.0));
}

}  // namespace

int DownloadPercent(double fraction, double scale) { return ToPercent(fraction * scale * 100.0); }

int InstallProgress::Advance(double reported, double scale) {
  share_ = std::min(share_ + 0.15, 0.95);
  if (reported > share_) share_ = reported;
  // With scale 0.3, a first report of 0 gives share 0.15, then (0.7×0.15+0.3)×100 = 40.5, which
  // shows as 40.
  return ToPercent(((1.0 - scale) * share_ + scale) * 100.0);
}

bool IsProgressFormat(std::wstring_view format) {
  int numbers = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != L'%') continue;
    // A lone trailing "%" makes the format unusable instead of being printed.
    if (i + 1 >= format.size()) return false;
    const wchar_t next = format[++i];
    if (next == L'd') {
      ++numbers;
    } else if (next != L'%') {
      return false;
    }
  }
  return numbers == 1;
}

std::wstring ProgressText(std::wstring_view custom_format, int percent, std::uint64_t download_elapsed_ms) {
  std::wstring_view format = custom_format;
  if (!IsProgressFormat(format)) {
    format = download_elapsed_ms > kPatienceAfterMs ? kProgressFormatPatience : kProgressFormatWait;
  }
  std::wstring text;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == L'%' && i + 1 < format.size()) {
      ++i;
      if (format[i] == L'd')
        text += std::to_wstring(percent);
      else
        text += L'%';
    } else {
      text += format[i];
    }
  }
  if (text.size() > kProgressTextLimit) text.resize(kProgressTextLimit);
  return text;
}

}  // namespace ui
