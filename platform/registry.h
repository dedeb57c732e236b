// The per-user registry store: our stand-in for HKEY_CURRENT_USER.
//
// Keys are folders and values are files under the store's root folder
//   ${XDG_CONFIG_HOME}/tarvex-registry/   when XDG_CONFIG_HOME is an absolute path,
//   $HOME/.config/tarvex-registry/         otherwise (the home folder comes from the
//                                          password database when HOME is unset or
//                                          not absolute).
// The root is worked out again at every call, so a test can point XDG_CONFIG_HOME
// at a folder of its own.
//
// Names:
//   - A key path is a backslash-separated list of key names relative to the root,
//     such as "Software\\TarvexSoft\\Quillmark". A path that is empty, or that has an
//     empty component (a leading, trailing or doubled backslash), is refused.
//   - Key and value names match without regard to ASCII case (other letters match
//     exactly). A value name may be empty (the key's default value) and may hold a
//     backslash; it is never split.
//   - Every name is stored under an escaped form that can only name an entry inside
//     its parent folder: "..", "/", NUL and the like cannot leave the root. A name
//     whose stored form would exceed the file system's 255-byte limit (about 250
//     ASCII letters or digits, fewer for punctuation, which takes three bytes) is
//     refused, as is wide text that is not valid Unicode (a lone surrogate).
//
// Values keep their type and their data bytes exactly, whatever the type says: a
// string is whatever bytes the caller stored (Windows keeps UTF-16LE; see
// WideToUtf16 in codepage.h), with or without a terminator, even of odd length.
//
// Failure values: false or nothing, as stated per function; no function throws.
// Refused names count as failures.
//
// Threads and processes: every function may be called from any thread and from
// several processes at once. A value is replaced in one rename, so a reader sees
// the old value or the new one whole, never a mix; concurrent writers of one value
// each leave a whole value and the last one wins. The environment is read with
// getenv(), so it must not be changed by another thread during a call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace platform::registry {

// The Windows value type numbers. Other numbers are stored and returned as given.
enum class ValueType : std::uint32_t {
  kNone = 0,
  kString = 1,
  kExpandString = 2,
  kBinary = 3,
  kDword = 4,
  kMultiString = 7,
  kQword = 11,
};

struct Value {
  ValueType type = ValueType::kNone;
  std::vector<std::uint8_t> data;
};

// The root folder as the environment gives it now (see above); empty when no home
// folder can be found, and then every operation below fails.
std::filesystem::path RootFolder();

// Creates the key and every missing key above it (and the root folder, with mode
// 0700, and its missing parents). True when the key exists afterwards.
bool CreateKey(std::wstring_view key_path);

// True when the key exists.
bool KeyExists(std::wstring_view key_path);

// Stores `data` under `value_name` of the key with `type`, replacing any value of
// that name atomically. The value file has mode 0600. False when the key does not
// exist, a name is refused, the data is larger than 4 GiB - 1 byte or the store
// cannot be written.
bool SetValue(std::wstring_view key_path, std::wstring_view value_name, ValueType type,
              std::span<const std::uint8_t> data);

// The value's type and data; nothing when the key or value is missing, a name is
// refused, or the stored value is corrupt (cut short, too long, or not a value
// file at all).
std::optional<Value> QueryValue(std::wstring_view key_path, std::wstring_view value_name);

// Removes the value. True when it existed and is gone; false when the key or value
// is missing, a name is refused or the removal fails.
bool DeleteValue(std::wstring_view key_path, std::wstring_view value_name);

}  // namespace platform::registry
