/*
 * Reads the skin's language file and returns, for one chosen language, the texts found in it as
 * (decimal id, wide text) pairs. ChooseLanguage settles the language index first, so even a file
 * that does not parse reports that index. The entries are then walked in order, and those with a
 * usable integer id and a string for the chosen code are kept. IntegerId and ToWide filter and
 * convert each entry on the way.
 */
#include "src/ui/language_file.h"

#include <json/json.h>

#include <memory>

#include "platform/codepage.h"
#include "src/core/installer_settings.h"

namespace ui {
namespace {

// A code found in the table wins over the index. For example, code "zh-TW" with index 0 gives 2.
// An index whose table code is empty falls back to 0.
int ChooseLanguage(int index, std::wstring_view code) {
  if (!code.empty()) {
    const int by_code = LanguageIndexOf(code);
    if (by_code >= 0) return by_code;
  }
  return LanguageCodeOf(index).empty() ? 0 : index;
}

std::optional<int> IntegerId(const Json::Value& id) {
  // isIntegral also accepts a number written with a zero fraction ("7.0").
  if (!id.isIntegral() || !id.isInt()) return std::nullopt;
  return id.asInt();
}

std::wstring ToWide(const std::string& text, bool utf8) {
  // For "en-US" the bytes are read directly in the ANSI code page. Other codes decode as UTF-8
  // first and then make a round trip through the ANSI code page.
  if (!utf8) return platform::MultiByteToWide(text, platform::kCodePageAnsi);
  const std::string ansi = platform::WideToMultiByte(platform::Utf8ToWide(text), platform::kCodePageAnsi);
  return platform::MultiByteToWide(ansi, platform::kCodePageAnsi);
}

}  // namespace

LanguageTexts ReadLanguageFile(const std::optional<std::string>& file, int index, std::wstring_view code) {
  LanguageTexts result;
  // Returning here leaves index at its default of 0, before any language is chosen.
  if (!file || file->empty() || file->size() > kLanguageFileLimit) return result;
  result.index = ChooseLanguage(index, code);
  const std::string member = platform::WideToUtf8(LanguageCodeOf(result.index));
  const bool utf8 = member != "en-US";

  Json::Value root;
  std::string errors;
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  if (!reader->parse(file->data(), file->data() + file->size(), &root, &errors)) return result;
  if (!root.isArray() && !root.isObject()) return result;

  // Iterating an object visits its member values, so an object root is handled like an array of
  // its values.
  for (const Json::Value& element : root) {
    if (!element.isObject()) continue;
    const std::optional<int> id = IntegerId(element["id"]);
    const Json::Value& text = element[member];
    if (!id || !text.isString()) continue;
    const std::string bytes = text.asString();
    std::wstring wide = ToWide(bytes, utf8);
    if (wide.empty() && !bytes.empty()) continue;  // did not convert
    result.texts.emplace_back(std::to_wstring(*id), std::move(wide));
  }
  return result;
}

}  // namespace ui
