// InstallerSettings: the one process-wide settings record.
//
// It is filled in three layers, each overwriting the fields it names:
//   1. built-in defaults and 2. TarvexInstallerConfig.ini beside the executable, both
//      applied during static initialisation, before main() runs;
//   3. the command line, applied once by the entry point (ApplyCommandLine).
// After that the record is read-only (only CurlReady may be cleared before step 3),
// so readers on any thread need no lock.
//
// Configuration file, section "Install" (profile-file rules: names without regard to
// case, first match wins):
//   DownloadUrl          default: the default download URL; route substitution applies
//   DownloadType         integer (profile-integer rules: "12abc" is 12, "abc" is 0), default 1
//   IsCheckNet           "true" exactly, case-sensitive, gives true; default "true"
//   IsEnableAppAnalytics same rule, default "true"
//   DlAppNameSuffix      default ".downloader"
//   m_DlAppVersion       default empty
//   DownloadScale        decimal number, default "0.7"
//   InstCmd              default empty
// Values are read into buffers of 260 characters (at most 259 characters are kept).
// Without the file, IsCheckNet keeps its built-in false; with the file but without
// the key, the key's default "true" applies.
//
// Command line: every argument is a key; "-key=value" splits at the first "=".
// Keys are case-sensitive and the first occurrence of a key wins. Known options:
// -downloadurl -downloadtype -downloadscale -ischecknet -isenableappanalytics
// -dlappnamesuffix -dlappversion -instcmd -language. Others are ignored.
//
// Malformed numbers:
//   DownloadType (file)       profile-integer rules; beyond 32 bits reads 0.
//   -downloadtype, -language  standard string-to-integer rules; text that does not
//                             start with a number, or a number beyond 32 bits, gives 0.
//   -language                 an index outside the language table also gives 0.
//   DownloadScale (file)      text that is not a finite number in [0, 1] gives 0.0.
//   -downloadscale            text that is not a finite number in [0, 1] ("abc",
//                             "nan", "inf", "1e999", "-0.5", "2") keeps the value the
//                             setting had, so the progress bar stays usable.
// Numbers are read independently of the process locale.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The host of the default download URL is a build setting (TARVEX_DOWNLOAD_HOST).
// The path "/software/199" and the scheme http are fixed.
std::wstring DefaultDownloadUrl();

struct InstallerSettings {
  std::wstring ProductName = L"Quillmark";
  std::wstring ProductVersion = L"1.7.9";
  std::wstring InstallerFileName = L"NULL";
  std::wstring DlAppNameSuffix = L".downloader";
  std::wstring m_DlAppVersion;
  std::wstring InstCmd;
  std::wstring DownloadUrl = DefaultDownloadUrl();
  std::int32_t DownloadType = 1;
  bool IsCheckNet = false;
  bool IsEnableAppAnalytics = true;
  double DownloadScale = 0.7;
  bool CurlReady = true;
  std::wstring AbGroup = L"IN";
  std::int32_t LanguageIndex = 0;

  // The process-wide record. It is loaded (defaults, then the configuration file
  // beside the executable) during static initialisation; the first call from any
  // other static initialiser loads it too. Never copy it.
  static InstallerSettings& Instance();

  // Applies the configuration file beside `executable_path` over the current values
  // and sets InstallerFileName to the executable's file name, whether or not the
  // file exists. ProductName and ProductVersion are reset to their defaults.
  void LoadConfiguration(const std::filesystem::path& executable_path);

  // Reads this process's own arguments (/proc/self/cmdline, argv[0] included) and
  // applies them. Arguments are decoded with the locale's code set, falling back to
  // UTF-8. Called once by the entry point, on the UI thread.
  void ApplyCommandLine();

  // Applies an argument list as the command line (argv[0] included).
  void ApplyArguments(const std::vector<std::wstring>& arguments);

  // Stores RouteSubstitute(text) in DownloadUrl.
  void SetDownloadUrl(std::wstring_view text);
};

// Returns `url` with every "${ROUTE}" replaced by "download_silent_xp" when the
// Windows version name contains "XP", else by "download_silent". A URL without the
// placeholder comes back unchanged.
std::wstring RouteSubstitute(std::wstring_view url);

// The language table: 0 "en-US", 1 "zh-CN", 2 "zh-TW".
inline constexpr int kLanguageCount = 3;
// The code of `index`, or an empty string when the index is outside the table.
std::wstring LanguageCodeOf(int index);
// The index of `code` (exact match), or -1 when the code is not in the table.
int LanguageIndexOf(std::wstring_view code);
