/*
 * Answers the administrator questions from the passwd and group databases. Elevation comes from
 * the effective uid, admin status from root or membership in certain groups, and the console user
 * from $SUDO_USER or the real uid's entry. Each lookup uses the reentrant _r calls with its own
 * buffer, so no state is shared between calls.
 */
#include "platform/privileges.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

// The buffer is sized from sysconf's suggestion, or 16384 bytes when sysconf gives none.
std::vector<char> EntryBuffer(int which) {
  const long size = ::sysconf(which);
  return std::vector<char>(size > 0 ? static_cast<std::size_t>(size) : 16384);
}

}  // namespace

bool IsElevated() { return ::geteuid() == 0; }

bool IsAdminAccount(std::string_view user_name) {
  const std::string name(user_name);
  auto buffer = EntryBuffer(_SC_GETPW_R_SIZE_MAX);
  passwd entry{};
  passwd* user = nullptr;
  if (name.empty() || ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &user) != 0 || user == nullptr) {
    return false;
  }
  // Root counts as an administrator without any group lookup.
  if (user->pw_uid == 0) return true;

  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // getgrouplist returns -1 and sets count to the size it needs when the list does not fit. The
  // loop grows the vector and retries, then trims it to the count actually filled. The primary
  // group pw_gid is part of the list.
  while (::getgrouplist(name.c_str(), user->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
  }
  groups.resize(static_cast<std::size_t>(count));

  constexpr std::array<const char*, 3> kAdminGroups = {"sudo", "wheel", "admin"};
  for (const char* group_name : kAdminGroups) {
    // A group that does not exist on this system is skipped, not treated as a failure; a system
    // without "wheel", for example, still checks "admin".
    auto group_buffer = EntryBuffer(_SC_GETGR_R_SIZE_MAX);
    group group_entry{};
    group* found = nullptr;
    if (::getgrnam_r(group_name, &group_entry, group_buffer.data(), group_buffer.size(), &found) != 0 ||
        found == nullptr) {
      continue;
    }
    if (std::find(groups.begin(), groups.end(), found->gr_gid) != groups.end()) return true;
  }
  return false;
}

std::optional<std::string> ConsoleUserName() {
  const char* sudo_user = std::getenv("SUDO_USER");
  // $SUDO_USER is used as given, without checking that it names a passwd entry.
  if (sudo_user != nullptr && *sudo_user != '\0') return std::string(sudo_user);
  auto buffer = EntryBuffer(_SC_GETPW_R_SIZE_MAX);
  passwd entry{};
  passwd* user = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &user) != 0 || user == nullptr) {
    return std::nullopt;
  }
  return std::string(user->pw_name);
}

}  // namespace platform
