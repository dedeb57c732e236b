// Privilege checks and the console user.
//
// "Administrator" maps to root: the process runs elevated when its effective user id
// is 0, and an account counts as an administrator account when it is root or belongs
// to one of the groups "sudo", "wheel" or "admin". All functions are safe from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// True when the effective user id is 0.
bool IsElevated();

// True when `user_name` names root or a member (primary or supplementary) of sudo,
// wheel or admin. False for an unknown user.
bool IsAdminAccount(std::string_view user_name);

// The user at the console: $SUDO_USER when set and not empty, else the login name of
// the real user id. Nothing when neither is known.
std::optional<std::string> ConsoleUserName();

}  // namespace platform
