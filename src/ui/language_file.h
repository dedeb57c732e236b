// The optional language file "language.json" of the skin: texts by id for each language
// code of the language table (0 "en-US", 1 "zh-CN", 2 "zh-TW"). The window registers the
// texts this returns in the toolkit's multi-language string table, in order, so a later
// text of an id replaces an earlier one.
//
// The file is a JSON array (or object) of objects such as
//   {"id": 101, "en-US": "Install now", "zh-CN": "立即安装", "zh-TW": "立即安裝"}
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui {

// Files larger than this are not read.
inline constexpr std::size_t kLanguageFileLimit = 0x400000;

struct LanguageTexts {
  // The language chosen (an index of the language table), or 0 when there was no usable
  // file.
  int index = 0;
  // (id written in decimal, text) in the file's order, for the chosen language.
  std::vector<std::pair<std::wstring, std::wstring>> texts;
};

// Reads the language file for LoadLanguage(index, code).
//
// `file` holds the file's bytes, or nullopt when the skin has no "language.json".
// Missing, empty or larger than kLanguageFileLimit: index 0 and no texts.
// Otherwise the language is `code` when that is a code of the table, else `index`; an
// index outside the table gives 0 (also when an unknown code was given with it). Then
// the file is parsed with jsoncpp; when it does not parse, the chosen index comes back
// with no texts. Each element that is an object with an integer "id" and a string member
// for the chosen code gives one text; other elements are skipped. Texts of "zh-CN" and
// "zh-TW" are UTF-8 taken through the ANSI code page, "en-US" texts are ANSI bytes (the
// codeset of the process locale, UTF-8 on Debian); a text that does not convert is
// skipped rather than registered empty.
//
// Threads: any thread (the ANSI code page follows the process locale).
LanguageTexts ReadLanguageFile(const std::optional<std::string>& file, int index, std::wstring_view code);

}  // namespace ui
