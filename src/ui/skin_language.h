// LoadLanguage: fills the toolkit's multi-language string table from the skin's optional
// language file "language.json" (see src/ui/language_file.h for the file and how a
// language is chosen). Layout texts written as "%[id]" then show the chosen language's
// text of that id; the main window uses the returned index as its language choice.
#pragma once

#include <string_view>

#include "src/ui/skin_descriptor.h"

namespace ui {

// Reads "language.json" from the skin archive of `resource_id` (the embedded skin unless
// a test names another; the archive is found as windows of resource type 4 find it, see
// SkinUI::UseEmbeddedSkin) and registers the chosen language's texts under their ids, in
// the file's order, each replacing any earlier text of its id.
//
// Returns the chosen index: `code` when it is a code of the language table, else `index`,
// or 0 when that is not an index of the table. Returns 0 and changes nothing when the
// archive or its language file is missing, empty or larger than kLanguageFileLimit. A
// file that does not parse, or holds no usable element (an object with an integer "id"
// and a text for the chosen code), changes nothing and still returns the chosen index.
//
// Threads: UI thread (the string table is the toolkit's).
int LoadLanguage(int index, std::wstring_view code, int resource_id = kSkinResourceId);

}  // namespace ui
