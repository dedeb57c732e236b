// Building a control tree from a layout: the class registry and the reader of the
// layout dialect.
//
// The dialect: the document element is Window. Its attributes describe the window
// ("size", "caption", "roundcorner", "mininfo", "maxinfo" and the shadow attributes
// "showshadow", "shadowimage", "shadowcorner", "shadowholeoffset", "shadowsize",
// "shadowsharpness", "shadowdarkness", "shadowposition", "shadowcolor"; all of them
// stay readable through CPaintManager::GetWindowAttribute). Its children are:
//   - Font: "id", "name" (face), "size" (pixels), "bold", "italic", "underline",
//     "default" (the window's default font);
//   - Default: "name" (a class) and "value" (an attribute list applied to every
//     control of that class before its own attributes);
//   - one control element, the root of the tree (several are put into a vertical
//     layout).
// Control elements are created by name from the registry (Control, Label, Button,
// CheckBox, Edit, Progress, Combo, ListLabelElement, Container, VerticalLayout,
// HorizontalLayout, TabLayout; names compared without regard to case), then through
// the window's IControlFactory. An element nobody creates is an error: it is
// reported with file and line and left out with everything inside it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "skinui/core/control.h"
#include "skinui/core/paint_manager.h"

namespace SkinUI {

using ControlCreator = std::function<std::unique_ptr<CControl>()>;

// Adds (or replaces) a class of the registry. UI thread.
void RegisterControlClass(std::string_view element_name, ControlCreator creator);
// A new control for `element_name`: the registry first, then `factory` (may be
// null). Null when neither knows it.
std::unique_ptr<CControl> CreateControl(std::string_view element_name, IControlFactory* factory);

// Reads `xml` (the layout file `file_name`) into `manager`: the window's attributes,
// fonts and defaults. Returns the root control, or null when the document is
// malformed or holds no control. Every problem is reported on the debug channel and
// standard error ("file:line: ...") and appended to `errors` when given.
std::unique_ptr<CControl> BuildLayout(std::string_view xml, std::string_view file_name, CPaintManager& manager,
                                      IControlFactory* factory, std::vector<std::string>* errors = nullptr);

}  // namespace SkinUI
