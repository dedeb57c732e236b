// ProfileFile: a Windows profile (ini) file with the rules of
// GetPrivateProfileString, GetPrivateProfileInt and WritePrivateProfileString.
//
// File format, as read:
//   - Text is UTF-8; a UTF-8 byte-order mark at the start is skipped. Lines end in
//     LF or CR LF.
//   - Blanks and tabs around a line are insignificant. A line starting with ";" is
//     a comment.
//   - A line starting with "[" starts a section: "[name]", where the name is the text
//     up to the first "]" (or the end of the line) with blanks and tabs trimmed; text
//     after the "]" is ignored.
//   - "key=value" inside a section is a key. The key is the text before the first
//     "=", trimmed; the value is the text after it, trimmed of blanks and tabs, and
//     then one pair of matching surrounding quotes (" or ') is removed. A ";" after
//     the "=" is part of the value. A line without "=" is not a key, and lines
//     before the first section belong to no section.
//   - A line that is not valid UTF-8, or that holds a NUL byte, never matches
//     anything; when it starts with "[" it still ends the section before it, so
//     that its keys are never taken for those of the earlier section. Binary junk
//     in a file therefore hides nothing else and cannot crash a reader.
//   - Section and key names match without regard to ASCII case; names given by the
//     caller are trimmed of blanks and tabs as the file's are. The first section of
//     a name is the only one read (a later duplicate is ignored) and within it the
//     first key of a name wins.
//
// A missing file, a path that names a folder or anything other than a regular
// file, or an unreadable file reads as an empty file, so every lookup yields its
// default.
//
// Threads and processes: reads may run from any thread at any time, also while
// another thread writes, because a write replaces the file in one rename: a reader
// sees the old file or the new one, never a mix. Writes within this process are
// serialised by one process-wide lock, so concurrent writers lose no update. Writers
// in different processes are not coordinated: the last replacement wins.
//
// A ProfileFile holds only its path; copies name the same file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

class ProfileFile {
 public:
  explicit ProfileFile(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }

  // True when the path names an existing regular file (or a link to one).
  bool Exists() const;

  // The value of `key` in `section`, or `default_value` when the file, the section
  // or the key is missing or either name is empty. The result holds at most
  // `buffer_chars` - 1 wide characters (code points), as a caller's buffer of
  // `buffer_chars` with room for the terminator would: longer values and defaults
  // are cut there, and 0 gives an empty result.
  std::wstring GetString(std::wstring_view section, std::wstring_view key, std::wstring_view default_value,
                         std::size_t buffer_chars) const;

  // The narrow form: names, default and result in UTF-8. The result holds at most
  // `buffer_bytes` - 1 bytes, cut before a UTF-8 sequence that would not fit whole.
  std::string GetStringA(std::string_view section, std::string_view key, std::string_view default_value,
                         std::size_t buffer_bytes) const;

  // GetPrivateProfileInt rules on the value GetString would return: a missing or
  // empty value gives `default_value`; otherwise an optional "+" or "-" and the
  // decimal digits that follow it are read and any text after them is ignored
  // ("12abc" reads 12, "-7x" reads -7, "abc" and "0x10" read 0). A number outside
  // the range of int reads as 0, the same as a value without digits, rather than
  // wrapping around to an unrelated number.
  int GetInt(std::wstring_view section, std::wstring_view key, int default_value) const;
  int GetIntA(std::string_view section, std::string_view key, int default_value) const;

  // Sets `key` in `section` to `value`: replaces the line of the first such key in
  // the first such section, or adds "key=value" after the section's last line that
  // is neither blank nor a comment, or appends "[section]" and the key at the end of
  // the file (after a blank line when the file does not end in one). The file is
  // created when missing (its folder is not). Every other line is kept byte for
  // byte; new lines take the line ending of the file's first line (LF for a new
  // file). The file is replaced atomically (see atomic_file.h) and keeps its
  // permission bits; a new file gets 0666 filtered by the umask.
  //
  // Refused, returning false and writing nothing: an empty section or key name
  // (after trimming); a name or value holding CR, LF or NUL; a key holding "=" or
  // starting with ";" or "["; a section holding "]"; text that is not valid UTF-8
  // (the narrow form) or not convertible to it (the wide form). Also false when the
  // file cannot be read or replaced. Values are written as given, so a value with
  // surrounding blanks or quotes reads back trimmed, as on Windows.
  bool WriteString(std::wstring_view section, std::wstring_view key, std::wstring_view value);
  bool WriteStringA(std::string_view section, std::string_view key, std::string_view value);

 private:
  std::filesystem::path path_;
};

}  // namespace platform
