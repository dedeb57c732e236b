// What the installer window checks on this machine before an installation starts:
// an existing installation, the install folder, the keep-in-place rule, running
// programs and the free space.
//
// Plain functions of their arguments, the per-user registry store, the files they name
// and the environment. They never throw and never show anything; failures come back as
// the results stated. Meant for the UI thread (they read the environment and the process
// list, and ExistingInstallLanguage calls back into the toolkit), but nothing here keeps
// state of its own.
//
// Paths are native paths held as wide strings: where the window's folders use "\" on
// Windows they use "/" here.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ui {

// The product's executable, the old version's uninstaller process (the product code name
// followed by "_un_asa.exe"), the uninstall entry file of a folder, the product folder
// appended to every base folder, and the brand folder under %APPDATA%.
inline constexpr wchar_t kProductExeName[] = L"quillmarkapp.exe";
inline constexpr wchar_t kOldUninstallerProcessName[] = L"Quillmark_un_asa.exe";
inline constexpr wchar_t kUninstallEntryName[] = L"uninst.ep";
inline constexpr wchar_t kProductFolderName[] = L"Quillmark";
inline constexpr wchar_t kBrandFolderName[] = L"corvana";

// `base` and `name` with exactly one "/" between them ("/opt" and "/opt/" both give
// "/opt/Quillmark"); `name` alone when `base` is empty.
std::wstring JoinPath(std::wstring_view base, std::wstring_view name);

// True when `a` and `b` name the same folder as written: compared after lexical
// normalisation, with any final "/" ignored, case-sensitively. The file system is not
// consulted, so a link and its target differ. False when either is empty.
bool IsSameFolder(std::wstring_view a, std::wstring_view b);

// An earlier installation as the registry store records it ("InstallPath" and
// "UnInstallEp" of the product key). Both are empty when the store has no such values
// or cannot be read. When only "UnInstallEp" is missing, `uninstaller` is the folder's
// uninstall entry file ("<folder>/uninst.ep"), whether or not it exists.
struct ExistingInstall {
  std::wstring folder;
  std::wstring uninstaller;
};
ExistingInstall DetectExistingInstall();

// The language the existing installation in `folder` uses: key "Language" of section
// "Install" in "<folder>/config.ini" (default "en-US", at most 259 characters) when that
// file exists, else an empty code.
std::wstring ExistingInstallLanguageCode(std::wstring_view folder);

// The toolkit's LoadLanguage(index, code): loads the skin's language file for that
// choice and returns the index it chose.
using LoadLanguageFunction = std::function<int(int index, std::wstring_view code)>;

// Calls load_language(0, ExistingInstallLanguageCode(folder)) and returns its result,
// the language index to preselect. 0 when `load_language` is empty.
int ExistingInstallLanguage(std::wstring_view folder, const LoadLanguageFunction& load_language);

// The window's privilege flags, handed on to the pipeline.
struct InstallPrivileges {
  bool admin_account = false;  // the console user's account is an administrator's
  bool elevated = false;       // this process runs with administrator rights
};

// The flags as the machine gives them now: `admin_account` is false when the console
// user is unknown.
InstallPrivileges CurrentInstallPrivileges();

// The folder offered for a one-click install, for the given privileges: the existing
// folder when it is known and its uninstaller file exists; otherwise "corvana/Quillmark"
// under %APPDATA% when the user is an administrator in an elevated installer and
// %APPDATA% is known, else "Quillmark" in the program-files folder.
std::wstring DefaultInstallFolderFor(const ExistingInstall& existing, InstallPrivileges privileges);

// DefaultInstallFolderFor with the privileges computed afresh on every call; stores them
// in `admin_account` and `elevated` (the window's fields).
std::wstring DefaultInstallFolder(const ExistingInstall& existing, bool& admin_account, bool& elevated);

// The folder to install into when the user typed or picked `text` on the custom page:
// `default_folder` when `text` names that folder; otherwise `text` with every "\" turned
// into "/" and "Quillmark" appended, so a picked folder "Apps" installs into
// "Apps/Quillmark" even when it already ends in "Quillmark". Empty when `text` is empty
// or not an absolute path: the window then refuses the folder as invalid instead of
// installing somewhere below its own current folder.
std::wstring CustomInstallFolder(std::wstring_view text, std::wstring_view default_folder);

// True when the old version must not be uninstalled before installing into `path`:
// `path` is the existing folder and "<existing folder>/set.ini", section "Uninstall",
// key "IsOverride" (default "true", at most 19 characters) reads exactly "false"
// (case-sensitive: "False" does not count).
bool KeepExistingInPlace(std::wstring_view path, std::wstring_view existing_folder);

// The id of a running process whose executable file name equals `exe_name` exactly
// (case-sensitive), or 0 when none does (also for an empty name).
pid_t IsProcessRunning(std::wstring_view exe_name);

// The free-space rule: an installation needs at least 1 GiB available to the user on
// the volume of its folder.
inline constexpr std::uint64_t kRequiredFreeBytes = std::uint64_t{1} << 30;

// Bytes available to the user on the volume that holds a folder, or nothing when that
// cannot be found out. The window keeps one so that tests can stand in for a full disk.
using FreeSpaceQuery = std::function<std::optional<std::uint64_t>(std::wstring_view folder)>;

// The real query: Utils::HardDiskManager::CheckFreeSpace (which traces its failures).
std::optional<std::uint64_t> AvailableBytes(std::wstring_view folder);

// True when `query` (AvailableBytes when empty) gives at least kRequiredFreeBytes for
// `folder`. An unknown free space counts as too little.
bool HasEnoughFreeSpace(std::wstring_view folder, const FreeSpaceQuery& query = {});

// The toolkit's multi-language string table: the text registered under an id, if any.
using StringLookup = std::function<std::optional<std::wstring>(int id)>;

// The id of the low-disk message in the language file.
inline constexpr int kLowDiskTextId = 104;

// Shown when the language file has no (or an empty) text of id 104, as in the shipped
// skin, which has no language file.
inline constexpr wchar_t kLowDiskFallbackText[] = L"磁盘剩余空间不足1GB，请清理磁盘或更换安装目录后重试";

// The low-disk refusal's message: the text of id 104 from `lookup`, or
// kLowDiskFallbackText.
std::wstring LowDiskText(const StringLookup& lookup);

}  // namespace ui
