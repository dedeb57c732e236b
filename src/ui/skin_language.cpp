/*
 * Reads the skin archive's language file, lets ReadLanguageFile choose the language, and registers
 * each text whose decimal id parses into the toolkit's string table.
 */
#include "src/ui/skin_language.h"

#include <charconv>
#include <memory>
#include <optional>
#include <string>

#include "platform/codepage.h"
#include "skinui/core/paint_manager.h"
#include "skinui/skin/skin_source.h"
#include "src/ui/language_file.h"

namespace ui {

int LoadLanguage(int index, std::wstring_view code, int resource_id) {
  const std::shared_ptr<SkinUI::SkinSource> skin = SkinUI::OpenResourceArchive(resource_id);
  std::optional<std::string> file;
  if (skin) {
    if (const std::optional<SkinUI::Bytes> bytes = skin->Read("language.json"))
      file.emplace(bytes->begin(), bytes->end());
  }
  const LanguageTexts language = ReadLanguageFile(file, index, code);
  for (const auto& [id_text, text] : language.texts) {
    // The ids come back in decimal from integers of the file, so they convert back.
    const std::string digits = platform::WideToUtf8(id_text);
    int id = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // An id with trailing characters, or one out of int range, is skipped rather than registered
    // under a wrong number; "104x", for example, stops at 'x' and is dropped.
    if (error != std::errc() || end != digits.data() + digits.size()) continue;
    SkinUI::CPaintManager::AddMultiLanguageString(id, text);
  }
  return language.index;
}

}  // namespace ui
