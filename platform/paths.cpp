#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace platform {
namespace {

const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? value : nullptr;
}

}  // namespace

std::filesystem::path ExecutablePath() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

std::string TempPath() {
  std::string path = NonEmptyEnv("TMPDIR") ? NonEmptyEnv("TMPDIR") : "/tmp/";
  if (path.back() != '/') path.push_back('/');
  return path;
}

std::filesystem::path HomePath() {
  if (const char* home = NonEmptyEnv("HOME")) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

std::filesystem::path AppDataPath() {
  if (const char* app_data = NonEmptyEnv("APPDATA")) return app_data;
  if (const char* config = NonEmptyEnv("XDG_CONFIG_HOME")) return config;
  auto home = HomePath();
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
