// The progress bar's arithmetic and text: the download share, the smoothed install
// share and the progress format.
#include "src/ui/install_progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace ui {
namespace {

TEST(DownloadPercent, TruncatesTheScaledFraction) {
  const struct {
    double fraction, scale;
    int percent;
  } cases[] = {
      {0.0, 0.7, 0},   {0.5, 0.7, 35},         {0.999, 0.7, 69},
      {1.0, 0.7, 70},  {0.33, 0.7, 23},  // 23.1
      {1.0, 0.0, 0},   {0.5, 0.0, 0},    // scale 0: the download shows 0 throughout
      {1.0, 1.0, 100}, {0.42, 1.0, 42},        {-0.5, 0.7, 0},
      {3.0, 0.7, 100}, {std::nan(""), 0.7, 0},  // out of range is held
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DownloadPercent(c.fraction, c.scale), c.percent) << c.fraction << " × " << c.scale;
  }
}

TEST(InstallProgress, ReportsOfZeroStillMoveTheBarByAtLeastFifteenPercentOfTheShare) {
  InstallProgress progress;
  std::vector<int> shown;
  for (int i = 0; i < 9; ++i) shown.push_back(progress.Advance(0.0, 0.7));
  // The second step computes 78.999…, which truncates to 78.
  EXPECT_EQ(shown, (std::vector<int>{74, 78, 83, 88, 92, 97, 98, 98, 98}));
  EXPECT_DOUBLE_EQ(progress.share(), 0.95);
}

TEST(InstallProgress, ALargerReportJumpsAndTheBarNeverGoesBack) {
  InstallProgress progress;
  EXPECT_EQ(progress.Advance(0.6, 0.7), 88);  // 0.6 beats 0.15
  EXPECT_EQ(progress.Advance(0.2, 0.7), 92);  // 0.75: smaller reports only add 0.15
  EXPECT_EQ(progress.Advance(1.0, 0.7), 100);
  EXPECT_EQ(progress.Advance(0.0, 0.7), 98) << "after the full value the share is held at 0.95 plus steps";
  progress.Reset();
  EXPECT_EQ(progress.Advance(0.0, 0.7), 74) << "a reset starts from the beginning again";
}

TEST(InstallProgress, ScaleZeroLetsTheInstallCoverTheWholeBar) {
  InstallProgress progress;
  EXPECT_EQ(progress.Advance(0.0, 0.0), 15);
  EXPECT_EQ(progress.Advance(0.5, 0.0), 50);
  EXPECT_EQ(progress.Advance(1.0, 0.0), 100);
  InstallProgress wild;
  EXPECT_EQ(wild.Advance(7.0, 0.7), 100) << "a package's number beyond 1 is held at the end";
}

TEST(ProgressText, PicksTheFormatByUserDataAndTheDownloadClock) {
  const struct {
    const wchar_t* custom;
    int percent;
    std::uint64_t elapsed_ms;
    const wchar_t* text;
  } cases[] = {
      {L"", 35, 0, L"正在安装中:35%，请稍候..."},
      {L"", 35, 60'000, L"正在安装中:35%，请稍候..."},  // exactly 60 s is not more than 60 s
      {L"", 35, 60'001, L"正在安装中:35%，请耐心等待..."},
      {L"Installing: %d%%", 7, 90'000, L"Installing: 7%"},
      {L"%d", 100, 0, L"100"},
      // Not a format with exactly one number: the built-in one is used.
      {L"no number", 5, 0, L"正在安装中:5%，请稍候..."},
      {L"%d and %d", 5, 0, L"正在安装中:5%，请稍候..."},
      {L"%s crash", 5, 0, L"正在安装中:5%，请稍候..."},
      {L"%d%", 5, 0, L"正在安装中:5%，请稍候..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressText(c.custom, c.percent, c.elapsed_ms), c.text) << c.percent << " " << c.elapsed_ms;
  }
}

TEST(ProgressText, IsCutAtTwoHundredFiftyCharacters) {
  const std::wstring format = std::wstring(300, L'x') + L"%d";
  const std::wstring text = ProgressText(format, 50, 0);
  EXPECT_EQ(text, std::wstring(kProgressTextLimit, L'x'));
}

}  // namespace
}  // namespace ui
