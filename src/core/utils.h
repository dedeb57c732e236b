// Utils: the small operating-system services that the window, the downloaders and
// the package runner share.
//
// Every function is reentrant and, but for the private temporary folder that
// GetTempFolder may make once, keeps no shared state; any thread may call. Failures
// come back through the result (an empty string, false, a status code); nothing shows
// a message. Only CheckNetwork and HardDiskManager::CheckFreeSpace write trace lines.
// Paths are native paths; where the installer's texts are wide, paths are wide too.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace Utils {

// The installer's own temporary folder: the system temporary folder followed by
// "~TarvexTemp.92482B06FB471E17/". Created (one level, mode 0700) when missing. It is
// used only while it is private to this user (platform::CheckPrivateFolder: a real
// folder of the effective user that nobody else can write to or replace). When it is
// not, for example because another user created it first or planted a link there,
// a fresh private folder beside it ("~TarvexTemp.92482B06FB471E17.XXXXXX/") is made
// once per process and returned instead, as long as it stays private. Returns the
// path ending in "/", or an empty string when no private folder can be had. Files
// written into it are created with platform::CopyFileExclusive or
// platform::OpenNoFollow, never through a link.
std::wstring GetTempFolder();

// Creates every missing folder along `path` ("a/b" and "a/b/" both create a and b).
// False for a path longer than 260 characters (nothing is created) and at the first
// folder that cannot be made. An existing entry of any kind counts as present.
bool CreateDirectories(std::wstring_view path);

// Whether the installer may write into the installation folder `path`: it must be a
// private folder of the effective user (see platform/private_files.h), since the
// package is downloaded into it and then run. True when it is; otherwise false, with
// `reason` set to a sentence that says why (for the "invalid folder" message). The
// downloaders refuse to write into a folder that fails this check.
bool IsPrivateFolder(std::wstring_view path, std::wstring& reason);

// The connectivity of this machine, packed: the high 16 bits carry the status
// (0 connected or unknown, 1 no connectivity, 2 connected without internet), the low
// 16 bits the connectivity flags (see platform/network.h). With every network gone the
// result is 65536. When the query itself fails the result is 0.
std::uint32_t CheckNetwork();

// A new GUID as 32 hexadecimal digits without braces or dashes; the third group (four
// digits) is lower case, everything else upper case. Empty when no GUID can be made.
std::wstring NewGuidString();

// The MD5 of the file's bytes as 32 lower-case hexadecimal digits; empty when the
// path is empty or the file cannot be opened or read.
std::string GetFileMd5(const std::string& path);

// The path segment between the last and the second-to-last "/" ("…/a/b/file.exe"
// gives "b"); empty when the text has fewer than two "/".
std::string GetUrlParentSegment(const std::string& url);

// Code-page conversions: 0 is the process locale's code set, 65001 UTF-8, any other
// number n the code page CPn (936 is GBK). Empty on failure.
std::string WideToMultiByte(std::wstring_view text, unsigned code_page);
std::wstring MultiByteToWide(std::string_view text, unsigned code_page);
// UTF-8 to the locale's code set (the "ANSI" code page).
std::string Utf8ToAnsi(std::string_view utf8);

// The URL converted to UTF-8 and escaped byte by byte: bytes 33 to 126 stay as they
// are (reserved characters such as "?&=/%" included), a blank becomes "+", every other
// byte "%" and two upper-case hexadecimal digits.
std::wstring EscapeUrl(std::wstring_view url);

// Replaces every occurrence of `from` in `text` with `to`, left to right. Text put in
// by a replacement is never searched again, so a `to` that contains `from` cannot
// loop. An empty `from` changes nothing.
void ReplaceAll(std::wstring& text, std::wstring_view from, std::wstring_view to);

// The Windows version name ("XP-", "2K", "XP", "Server 2003", "Server 2003 R2", "XP+",
// "Vista", "7", "8", "8.1", "8.1+", "10", "10+", or "major.minor.build" for others)
// of the platform's (emulated) Windows version. `family` receives "Windows".
std::wstring GetOsVersionName(std::wstring& family);
// The same for given version numbers; the build keeps its low 16 bits.
std::wstring OsVersionNameOf(std::uint32_t major, std::uint32_t minor, std::uint32_t build, bool server_r2);

// Privileges: the process runs elevated (effective user root); an account is an
// administrator account (root, or a member of sudo, wheel or admin); the user at the
// console. GetConsoleUserName leaves `user_name` alone and returns false when unknown.
bool IsAdminGroupMember();
bool IsAdminAccount(std::wstring_view user_name);
bool GetConsoleUserName(std::wstring& user_name);

// The product's values in the per-user registry store, key
// "Software\TarvexSoft\Quillmark". WriteRegString stores a string value whose data is
// the text's UTF-16 code units without a terminator; true when the key could be made
// and the value written. ReadRegString reads a value of any type as UTF-16 text up to
// its first NUL (an unterminated value still reads whole) and reports the value's type;
// false, with `type` and `text` untouched, when the key or the value is missing.
inline constexpr wchar_t kProductRegistryKey[] = L"Software\\TarvexSoft\\Quillmark";
bool WriteRegString(std::wstring_view value_name, std::wstring_view text);
bool ReadRegString(std::wstring_view value_name, std::uint32_t& type, std::wstring& text);

// Free space of the volume that holds a folder. Owned and used by one thread.
class HardDiskManager {
 public:
  virtual ~HardDiskManager() = default;

  // Fills the three counters; on failure writes the trace line
  // "HardDiskManager::CheckFreeSpace FAIL code=<errno>" and returns false. No
  // threshold is applied here.
  bool CheckFreeSpace(std::wstring_view folder);

  std::uint64_t available_to_user() const { return available_to_user_; }
  std::uint64_t total_bytes() const { return total_bytes_; }
  std::uint64_t total_free_bytes() const { return total_free_bytes_; }

 private:
  std::uint64_t available_to_user_ = 0;
  std::uint64_t total_bytes_ = 0;
  std::uint64_t total_free_bytes_ = 0;
};

// The message pump. PumpMessages handles pending window events (input, timers, queued
// messages) for about 100 ms and returns true; false when `window` (may be null) was
// given and is no longer a window, or when the running loop was asked to quit. The
// window system lies above this layer, so the UI toolkit installs the pump at start-up
// (the installer installs SkinUI::PumpMessages); until then PumpMessages only waits
// 100 ms and returns true. Install once, before other threads exist; call on the UI
// thread.
using MessagePump = bool (*)(const void* window, std::uint32_t milliseconds);
void SetMessagePump(MessagePump pump);
bool PumpMessages(const void* window = nullptr);

// An error with a narrow message converted from a wide text with the locale's code
// set. what() gives the message, or "Unknown exception" when it is empty.
class Exception : public std::exception {
 public:
  Exception() = default;
  explicit Exception(std::wstring_view message) : message_(WideToMultiByte(message, 0)) {}
  const char* what() const noexcept override { return message_.empty() ? "Unknown exception" : message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace Utils
