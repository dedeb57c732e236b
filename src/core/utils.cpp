/*
 * Gathers small operating-system services on top of the platform layer. These cover folder
 * creation, the private temporary folder, packed network status, GUID and MD5 text, URL helpers,
 * code-page wrappers, Windows version names, registry strings stored as little-endian UTF-16
 * bytes, disk space and the message pump. Most functions are stateless pass-throughs. The shared
 * state is the mutex-guarded replacement temp folder and the pump pointer, which SetMessagePump
 * sets and PumpMessages reads.
 */
#include "src/core/utils.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/disk_space.h"
#include "platform/guid.h"
#include "platform/md5.h"
#include "platform/network.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "platform/privileges.h"
#include "platform/registry.h"
#include "platform/unique_fd.h"
#include "platform/windows_version.h"
#include "src/core/debug_log.h"

namespace Utils {
namespace {

constexpr std::size_t kMaxPath = 260;

// lstat does not follow links, so a link, even a dangling one, counts as present.
bool PathExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// EEXIST counts as success, so an entry already there by that name, of any kind and made by
// anyone, is taken as made.
bool MakeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

}  // namespace

std::wstring GetTempFolder() {
  const std::string folder = platform::TempPath() + "~TarvexTemp.92482B06FB471E17/";
  // The mkdir result is ignored: the privacy check below alone decides whether the folder is used.
  if (!PathExists(folder)) ::mkdir(folder.c_str(), 0700);
  if (platform::CheckPrivateFolder(folder) == platform::FolderCheck::kPrivate) return platform::WidePath(folder);

  // Another user made the folder first, or made it a link: programs copied here would
  // be theirs to replace. This process takes a private folder beside it instead, the
  // same one for every later call while it stays private.
  static std::mutex replacement_mutex;
  static std::string replaced;
  static std::filesystem::path replacement;
  std::lock_guard lock(replacement_mutex);
  // A new replacement is made when the standard path differs from the one last replaced, when none
  // was made yet, or when the previous one is no longer private. Otherwise the same folder is
  // returned again.
  if (replaced != folder || replacement.empty() ||
      platform::CheckPrivateFolder(replacement) != platform::FolderCheck::kPrivate) {
    replaced = folder;
    replacement = platform::MakePrivateFolderBeside(folder);
    DEBUG_LOG(L"temporary folder %s refused: %s; using %s\r\n", folder.c_str(),
              std::string(platform::FolderCheckText(platform::CheckPrivateFolder(folder))).c_str(),
              replacement.c_str());
  }
  // When MakePrivateFolderBeside gives an empty path, the result is empty, and the next call tries
  // again because replacement is still empty.
  if (replacement.empty()) return {};
  return platform::WidePath(replacement.string() + "/");
}

bool CreateDirectories(std::wstring_view path) {
  // The limit counts wide characters before conversion to the native path.
  if (path.size() > kMaxPath) return false;
  const std::string native = platform::NativePath(path).native();
  if (native.empty()) return false;
  // Every prefix that ends in "/", shortest first, then the whole path.
  for (std::size_t slash = native.find('/', 1); slash != std::string::npos; slash = native.find('/', slash + 1)) {
    const std::string prefix = native.substr(0, slash + 1);
    if (!PathExists(prefix) && !MakeFolder(prefix)) return false;
  }
  if (native.back() != '/' && !PathExists(native) && !MakeFolder(native)) return false;
  return true;
}

bool IsPrivateFolder(std::wstring_view path, std::wstring& reason) {
  const platform::FolderCheck check = platform::CheckPrivateFolder(platform::NativePath(path));
  if (check == platform::FolderCheck::kPrivate) return true;
  reason = platform::Utf8ToWide(platform::FolderCheckText(check));
  return false;
}

std::uint32_t CheckNetwork() {
  const auto connectivity = platform::QueryConnectivity();
  if (!connectivity) return 0;
  std::uint32_t status = 0;
  if (connectivity->flags == platform::kConnectivityDisconnected) {
    DEBUG_LOG(L"GetConnectivity %d\r\n", static_cast<int>(connectivity->flags));
    status = 1;
  } else if (!connectivity->connected_to_internet) {
    DEBUG_LOG(L"get_IsConnectedToInternet:%d\r\n", 0);
    status = 2;
  }
  // For example, status 2 with flags 0x0008 gives 2 * 65536 + 8 = 131080.
  return status * 65536u + (connectivity->flags & 0xFFFFu);
}

std::wstring NewGuidString() {
  const auto guid = platform::NewGuid();
  if (!guid) return {};
  wchar_t text[33];
  // 32 digits plus the terminator fill the 33 units. The %04x of the third group makes it lower
  // case.
  std::swprintf(text, std::size(text), L"%08X%04X%04x%02X%02X%02X%02X%02X%02X%02X%02X", guid->data1, guid->data2,
                guid->data3, guid->data4[0], guid->data4[1], guid->data4[2], guid->data4[3], guid->data4[4],
                guid->data4[5], guid->data4[6], guid->data4[7]);
  return text;
}

std::string GetFileMd5(const std::string& path) {
  if (path.empty()) return {};
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return {};
  platform::Md5 md5;
  // Large reads keep the digest close to the speed of the disk.
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0) {
      // A read interrupted by a signal is retried; any other error gives an empty result.
      if (errno == EINTR) continue;
      return {};
    }
    if (got == 0) break;
    if (!md5.Update(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return {};
  }
  return md5.HexDigest();
}

std::string GetUrlParentSegment(const std::string& url) {
  const std::size_t last = url.rfind('/');
  if (last == std::string::npos || last == 0) return {};
  const std::size_t before = url.rfind('/', last - 1);
  if (before == std::string::npos) return {};
  return url.substr(before + 1, last - before - 1);
}

std::string WideToMultiByte(std::wstring_view text, unsigned code_page) {
  return platform::WideToMultiByte(text, code_page);
}

std::wstring MultiByteToWide(std::string_view text, unsigned code_page) {
  return platform::MultiByteToWide(text, code_page);
}

std::string Utf8ToAnsi(std::string_view utf8) {
  return platform::WideToMultiByte(platform::Utf8ToWide(utf8), platform::kCodePageAnsi);
}

std::wstring EscapeUrl(std::wstring_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::wstring escaped;
  for (const char character : platform::WideToUtf8(url)) {
    const auto byte = static_cast<unsigned char>(character);
    // Bytes 33 to 126 exclude the blank (32), so it reaches the "+" branch. UTF-8 bytes of 128 and
    // above are escaped: "é" (C3 A9) becomes "%C3%A9".
    if (byte >= 33 && byte <= 126) {
      escaped.push_back(static_cast<wchar_t>(byte));
    } else if (byte == ' ') {
      escaped.push_back(L'+');
    } else {
      escaped.push_back(L'%');
      escaped.push_back(static_cast<wchar_t>(kHex[byte >> 4]));
      escaped.push_back(static_cast<wchar_t>(kHex[byte & 0x0F]));
    }
  }
  return escaped;
}

void ReplaceAll(std::wstring& text, std::wstring_view from, std::wstring_view to) {
  if (from.empty()) return;
  // The search resumes after the inserted text. For example, text "aa" with from "a" and to "aa"
  // ends as "aaaa" instead of growing forever.
  for (std::size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::wstring OsVersionNameOf(std::uint32_t major, std::uint32_t minor, std::uint32_t build, bool server_r2) {
  // The build appears only in the fallback "major.minor.build" text.
  build &= 0xFFFFu;
  if (major <= 4) return L"XP-";
  if (major == 5) {
    if (minor == 0) return L"2K";
    if (minor == 1) return L"XP";
    if (minor == 2) return server_r2 ? L"Server 2003 R2" : L"Server 2003";
    return L"XP+";
  }
  if (major == 6) {
    switch (minor) {
      case 0: return L"Vista";
      case 1: return L"7";
      case 2: return L"8";
      case 3: return L"8.1";
      default: return L"8.1+";
    }
  }
  if (major == 10) return minor == 0 ? L"10" : L"10+";
  return std::to_wstring(major) + L"." + std::to_wstring(minor) + L"." + std::to_wstring(build);
}

std::wstring GetOsVersionName(std::wstring& family) {
  family = L"Windows";
  const auto version = platform::GetWindowsVersion();
  return OsVersionNameOf(version.major, version.minor, version.build, version.server_r2);
}

bool IsAdminGroupMember() { return platform::IsElevated(); }

bool IsAdminAccount(std::wstring_view user_name) { return platform::IsAdminAccount(platform::WideToUtf8(user_name)); }

bool GetConsoleUserName(std::wstring& user_name) {
  const auto name = platform::ConsoleUserName();
  if (!name) return false;
  user_name = platform::MultiByteToWide(*name, platform::kCodePageAnsi);
  // When the ANSI conversion gives nothing, the name is read as UTF-8 instead.
  if (user_name.empty()) user_name = platform::Utf8ToWide(*name);
  return true;
}

bool WriteRegString(std::wstring_view value_name, std::wstring_view text) {
  if (!platform::registry::CreateKey(kProductRegistryKey)) return false;
  const std::u16string units = platform::WideToUtf16(text);
  // An empty result from non-empty text means the conversion failed; nothing is written in that
  // case.
  if (units.empty() && !text.empty()) return false;
  std::vector<std::uint8_t> data;
  data.reserve(units.size() * 2);
  for (const char16_t unit : units) {
    // Each unit is stored low byte first: U+00E9 becomes the bytes E9 00.
    data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    data.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return platform::registry::SetValue(kProductRegistryKey, value_name, platform::registry::ValueType::kString, data);
}

bool ReadRegString(std::wstring_view value_name, std::uint32_t& type, std::wstring& text) {
  const auto value = platform::registry::QueryValue(kProductRegistryKey, value_name);
  if (!value) return false;
  // A zero-filled buffer one unit longer than the data: an unterminated value still
  // ends, and the text stops at the first NUL.
  std::u16string units(value->data.size() / 2 + 1, u'\0');
  for (std::size_t i = 0; i + 1 < value->data.size(); i += 2) {
    units[i / 2] = static_cast<char16_t>(value->data[i] | (value->data[i + 1] << 8));
  }
  // The extra zero unit guarantees find succeeds, so resize never receives npos.
  units.resize(units.find(u'\0'));
  type = static_cast<std::uint32_t>(value->type);
  text = platform::Utf16ToWide(units);
  return true;
}

bool HardDiskManager::CheckFreeSpace(std::wstring_view folder) {
  const auto space = platform::QueryDiskSpace(platform::NativePath(folder));
  if (!space) {
    const long error = errno;  // read before the trace line's own calls can change it
    DEBUG_LOG(L"HardDiskManager::CheckFreeSpace FAIL code=%ld\r\n", error);
    return false;
  }
  // The counters change only on success; a failed call keeps the previous values.
  available_to_user_ = space->available_to_user;
  total_bytes_ = space->total;
  total_free_bytes_ = space->total_free;
  return true;
}

namespace {
MessagePump g_message_pump = nullptr;
}

void SetMessagePump(MessagePump pump) { g_message_pump = pump; }

bool PumpMessages(const void* window) {
  constexpr std::uint32_t kPumpMilliseconds = 100;
  // Without an installed pump there are no events to handle, so the call only waits out the same
  // 100 ms.
  if (g_message_pump) return g_message_pump(window, kPumpMilliseconds);
  std::this_thread::sleep_for(std::chrono::milliseconds(kPumpMilliseconds));
  return true;
}

}  // namespace Utils
