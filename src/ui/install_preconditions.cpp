/*
 * Answers the installer window's pre-install questions from the per-user registry store, ini files
 * inside an installation, the process list and the disk. DetectExistingInstall feeds
 * DefaultInstallFolderFor, which prefers an earlier folder while its uninstaller file is still
 * there. CustomInstallFolder and KeepExistingInPlace both compare folders through IsSameFolder,
 * which works on the text alone. Free space goes through an injectable query, so
 * HasEnoughFreeSpace can be exercised without a real volume. No function here keeps state between
 * calls.
 */
#include "src/ui/install_preconditions.h"

#include <filesystem>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/process_list.h"
#include "platform/profile_file.h"
#include "src/core/utils.h"

namespace ui {
namespace {

namespace fs = std::filesystem;

std::wstring ReadProductValue(std::wstring_view name) {
  std::uint32_t type = 0;
  std::wstring text;
  // The value's type is read but not looked at. Any failed read, including a missing value, gives
  // an empty string, which callers treat as not recorded.
  if (!Utils::ReadRegString(name, type, text)) return {};
  return text;
}

bool FileExists(std::wstring_view path) {
  std::error_code ignored;
  // The error_code overload keeps is_regular_file from throwing, so an unreadable path counts as
  // absent. A directory is not a regular file either.
  return !path.empty() && fs::is_regular_file(platform::NativePath(path), ignored);
}

// Lexically normal, without a final "/" (except for the root itself).
std::string FolderForm(std::wstring_view path) {
  // lexically_normal collapses ".", ".." and repeated separators but keeps a trailing "/"
  // ("/opt/a/" stays "/opt/a/"), which the loop strips. The size check keeps the root "/" intact.
  std::string normal = platform::NativePath(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

}  // namespace

std::wstring JoinPath(std::wstring_view base, std::wstring_view name) {
  std::wstring joined(base);
  // A separator is added only when base lacks one, so an empty base yields name alone, with no
  // leading "/".
  if (!joined.empty() && joined.back() != L'/') joined += L'/';
  joined += name;
  return joined;
}

bool IsSameFolder(std::wstring_view a, std::wstring_view b) {
  // An unset default or existing folder must never match a typed path, which two empty normal
  // forms otherwise would.
  if (a.empty() || b.empty()) return false;
  return FolderForm(a) == FolderForm(b);
}

ExistingInstall DetectExistingInstall() {
  ExistingInstall existing;
  existing.folder = ReadProductValue(L"InstallPath");
  existing.uninstaller = ReadProductValue(L"UnInstallEp");
  // Only a missing UnInstallEp is derived; a recorded one is kept as it is. With no folder nothing
  // is derived, so both stay empty.
  if (existing.uninstaller.empty() && !existing.folder.empty()) {
    existing.uninstaller = JoinPath(existing.folder, kUninstallEntryName);
  }
  return existing;
}

std::wstring ExistingInstallLanguageCode(std::wstring_view folder) {
  const platform::ProfileFile config(platform::NativePath(JoinPath(folder, L"config.ini")));
  // With an empty folder the joined path is just "config.ini". The empty check returns first, so a
  // file of that name in the current folder is never read.
  if (folder.empty() || !config.Exists()) return {};
  return config.GetString(L"Install", L"Language", L"en-US", 260);
}

int ExistingInstallLanguage(std::wstring_view folder, const LoadLanguageFunction& load_language) {
  if (!load_language) return 0;
  return load_language(0, ExistingInstallLanguageCode(folder));
}

InstallPrivileges CurrentInstallPrivileges() {
  InstallPrivileges privileges;
  std::wstring console_user;
  privileges.admin_account = Utils::GetConsoleUserName(console_user) && Utils::IsAdminAccount(console_user);
  privileges.elevated = Utils::IsAdminGroupMember();
  return privileges;
}

std::wstring DefaultInstallFolderFor(const ExistingInstall& existing, InstallPrivileges privileges) {
  // A folder whose uninstaller file was removed falls through to the fresh defaults below.
  if (!existing.folder.empty() && FileExists(existing.uninstaller)) return existing.folder;
  std::wstring base;
  if (privileges.admin_account && privileges.elevated) {
    const fs::path app_data = platform::AppDataPath();
    // An empty AppData path leaves base empty, so even an elevated administrator then gets the
    // program-files base.
    if (!app_data.empty()) base = JoinPath(platform::WidePath(app_data), kBrandFolderName);
  }
  if (base.empty()) base = platform::WidePath(platform::ProgramFilesPath());
  return JoinPath(base, kProductFolderName);
}

std::wstring DefaultInstallFolder(const ExistingInstall& existing, bool& admin_account, bool& elevated) {
  const InstallPrivileges privileges = CurrentInstallPrivileges();
  admin_account = privileges.admin_account;
  elevated = privileges.elevated;
  return DefaultInstallFolderFor(existing, privileges);
}

std::wstring CustomInstallFolder(std::wstring_view text, std::wstring_view default_folder) {
  std::wstring folder(text);
  Utils::ReplaceAll(folder, L"\\", L"/");
  // Backslashes are converted first, so a Windows-style path meets the same leading-"/" rule. For
  // example "C:\x" becomes "C:/x" and is still refused.
  if (folder.empty() || folder.front() != L'/') return {};
  // This compares against the default before appending, so a confirmed default such as
  // "/opt/Quillmark/" returns default_folder and does not gain a second "Quillmark".
  if (IsSameFolder(default_folder, folder)) return std::wstring(default_folder);
  return JoinPath(folder, kProductFolderName);
}

bool KeepExistingInPlace(std::wstring_view path, std::wstring_view existing_folder) {
  // Any other path gives false without reading set.ini.
  if (!IsSameFolder(existing_folder, path)) return false;
  const platform::ProfileFile settings(platform::NativePath(JoinPath(existing_folder, L"set.ini")));
  return settings.GetString(L"Uninstall", L"IsOverride", L"true", 20) == L"false";
}

pid_t IsProcessRunning(std::wstring_view exe_name) {
  if (exe_name.empty()) return 0;
  return platform::FindProcessByName(platform::WideToUtf8(exe_name));
}

std::optional<std::uint64_t> AvailableBytes(std::wstring_view folder) {
  Utils::HardDiskManager disk;
  // A failed check yields no value rather than zero, and HasEnoughFreeSpace counts that as too
  // little.
  if (!disk.CheckFreeSpace(folder)) return std::nullopt;
  return disk.available_to_user();
}

bool HasEnoughFreeSpace(std::wstring_view folder, const FreeSpaceQuery& query) {
  const std::optional<std::uint64_t> available = query ? query(folder) : AvailableBytes(folder);
  if (!available) return false;
  // For example, 1073741823 bytes give a ratio just under 1.0 and fail, while 1073741824 pass.
  return static_cast<double>(*available) / static_cast<double>(kRequiredFreeBytes) >= 1.0;
}

std::wstring LowDiskText(const StringLookup& lookup) {
  if (lookup) {
    // An empty text counts as missing, so a blank entry in the language file still shows the
    // fallback.
    if (std::optional<std::wstring> text = lookup(kLowDiskTextId); text && !text->empty()) return *text;
  }
  return kLowDiskFallbackText;
}

}  // namespace ui
