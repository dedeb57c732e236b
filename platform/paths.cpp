/*
 * Maps the installer's path text and special folders onto this system. It converts between wide
 * text and UTF-8 paths, reads the executable's path from /proc/self/exe, and takes folders from
 * environment variables, with the passwd database as the last resort. Each call reads the
 * environment again. The run-time folder is chosen by trying candidates in order and keeping the
 * first one that CheckPrivateFolder reports as private.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "platform/codepage.h"
#include "platform/private_files.h"

namespace platform {

std::filesystem::path NativePath(std::wstring_view path) { return std::filesystem::path(WideToUtf8(path)); }

std::wstring WidePath(const std::filesystem::path& path) { return Utf8ToWide(path.native()); }

namespace {

// A variable that is set but empty counts as unset, so callers fall through to their next source
// instead of returning an empty path.
const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? value : nullptr;
}

// getpwuid_r fills `entry` with pointers into `buffer`, so pw_dir is copied into the returned path
// before the buffer is freed. When sysconf reports no limit, a 16384-byte buffer is used; a failed
// lookup or a missing entry gives an empty path.
std::filesystem::path PasswdHome(uid_t user) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

}  // namespace

std::filesystem::path ExecutablePath() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

std::string TempPath() {
  // Both sources are non-empty, so back() always has a character to read. For example,
  // TMPDIR="/var/tmp" gives "/var/tmp/", while unset or empty gives "/tmp/" unchanged.
  std::string path = NonEmptyEnv("TMPDIR") ? NonEmptyEnv("TMPDIR") : "/tmp/";
  if (path.back() != '/') path.push_back('/');
  return path;
}

std::filesystem::path HomePath() {
  if (const char* home = NonEmptyEnv("HOME")) return home;
  // $HOME wins even when it differs from passwd. The fallback looks up the real uid, while
  // UserRuntimePath looks up the effective one.
  return PasswdHome(::getuid());
}

std::filesystem::path UserRuntimePath() {
  const uid_t user = ::geteuid();
  std::vector<std::filesystem::path> candidates;
  // A relative XDG_RUNTIME_DIR is dropped rather than resolved against the current folder.
  if (const char* runtime = NonEmptyEnv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    candidates.emplace_back(runtime);
  }
  candidates.emplace_back("/run/user/" + std::to_string(user));
  // This home comes from passwd for the effective user and never from $HOME.
  if (auto home = PasswdHome(user); !home.empty()) candidates.push_back(std::move(home));
  for (const auto& candidate : candidates) {
    if (CheckPrivateFolder(candidate) == FolderCheck::kPrivate) return candidate;
  }
  return {};
}

std::filesystem::path AppDataPath() {
  if (const char* app_data = NonEmptyEnv("APPDATA")) return app_data;
  if (const char* config = NonEmptyEnv("XDG_CONFIG_HOME")) return config;
  auto home = HomePath();
  // An empty home stays empty, because "" / ".config" would give the relative path ".config".
  return home.empty() ? home : home / ".config";
}

std::filesystem::path LocalAppDataPath() {
  if (const char* data = NonEmptyEnv("XDG_DATA_HOME")) return data;
  auto home = HomePath();
  return home.empty() ? home : home / ".local" / "share";
}

std::filesystem::path ProgramFilesPath() { return "/opt"; }

std::filesystem::path CommonDocumentsPath() { return "/var/lib"; }

}  // namespace platform
