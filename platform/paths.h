// Where things are: the executable, the temporary folder and the special folders.
//
// All functions read the environment at each call and are safe from any thread as long
// as nobody changes the environment at the same time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The installer's paths are wide text; the file system's are bytes, which this
// system writes as UTF-8. These two functions are the one way between them.
// A wide path as a native path; empty when the text cannot be encoded (a lone
// surrogate or a value above U+10FFFF).
std::filesystem::path NativePath(std::wstring_view path);
// A native path as wide text; empty when its bytes are not UTF-8.
std::wstring WidePath(const std::filesystem::path& path);

// Full path of the running executable (/proc/self/exe); empty when it cannot be read.
std::filesystem::path ExecutablePath();

// The temporary folder: $TMPDIR when set and not empty, else "/tmp/". Always ends
// with "/". Not checked for existence.
std::string TempPath();

// %APPDATA%: $APPDATA when set and not empty, else $XDG_CONFIG_HOME, else ~/.config.
// Empty when none of them can be determined (no HOME and no passwd entry).
std::filesystem::path AppDataPath();

// Local application data: $XDG_DATA_HOME, else ~/.local/share. Empty when unknown.
std::filesystem::path LocalAppDataPath();

// Both program-files folders (native and 32-bit) map to /opt.
std::filesystem::path ProgramFilesPath();

// Common documents maps to /var/lib.
std::filesystem::path CommonDocumentsPath();

// The short (8.3) form of a path is the path itself here.
inline std::filesystem::path ShortPath(const std::filesystem::path& path) { return path; }

// The user's home folder: $HOME, else the passwd entry of the real user. Empty when unknown.
std::filesystem::path HomePath();

// A folder for small run-time files (locks, sockets) that only the effective user
// (and root) can change: the first of $XDG_RUNTIME_DIR (when absolute),
// /run/user/<euid> and the effective user's home folder from the passwd database
// that is private to the effective user (platform/private_files.h). Empty when none
// is, as for system users without a home.
std::filesystem::path UserRuntimePath();

}  // namespace platform
