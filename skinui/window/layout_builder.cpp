/*
 * Turns layout text into a tree of controls and into window settings on a paint manager.
 * BuildLayout parses the text; on a parse error it reports to ReportProblem and to the optional
 * error list, and otherwise hands the document's root to a Builder used once. Builder requires a
 * Window root and applies its attributes to the manager. It then reads Font and Default children,
 * skips Image, and builds each other child recursively through CreateControl. CreateControl first
 * looks the lower-cased element name up in a process-wide registry and only then falls back to the
 * caller's factory, so RegisterControlClass can add new elements or replace built-in ones.
 */
#include "skinui/window/layout_builder.h"

#include <map>

#include "skinui/controls/containers.h"
#include "skinui/controls/controls.h"
#include "skinui/controls/edit.h"
#include "skinui/markup/layout_document.h"

namespace SkinUI {
namespace {

std::map<std::string, ControlCreator, std::less<>>& Registry() {
  // The registry is filled with the built-in elements once, on first use; keys are lower-case, and
  // std::less<> lets lookups use keys that are not std::string.
  static std::map<std::string, ControlCreator, std::less<>> registry = [] {
    std::map<std::string, ControlCreator, std::less<>> builtin;
    builtin["control"] = [] { return std::make_unique<CControl>(); };
    builtin["label"] = [] { return std::make_unique<CLabel>(); };
    builtin["button"] = [] { return std::make_unique<CButton>(); };
    builtin["checkbox"] = [] { return std::make_unique<CCheckBox>(); };
    // "option" builds a check box; the group attribute is what makes options exclusive.
    builtin["option"] = [] { return std::make_unique<CCheckBox>(); };
    builtin["edit"] = [] { return std::make_unique<CEdit>(); };
    builtin["progress"] = [] { return std::make_unique<CProgress>(); };
    builtin["combo"] = [] { return std::make_unique<CCombo>(); };
    builtin["listlabelelement"] = [] { return std::make_unique<CListLabelElement>(); };
    builtin["container"] = [] { return std::make_unique<CContainer>(); };
    builtin["verticallayout"] = [] { return std::make_unique<CVerticalLayout>(); };
    builtin["horizontallayout"] = [] { return std::make_unique<CHorizontalLayout>(); };
    builtin["tablayout"] = [] { return std::make_unique<CTabLayout>(); };
    return builtin;
  }();
  return registry;
}

class Builder {
 public:
  Builder(std::string_view file_name, CPaintManager& manager, IControlFactory* factory,
          std::vector<std::string>* errors)
      : file_name_(file_name), manager_(manager), factory_(factory), errors_(errors) {}

  // Every error goes to ReportProblem as "file:line: message", and to the caller's list when one
  // was given.
  void Error(int line, const std::string& message) {
    std::string text = Where(line) + ": " + message;
    ReportProblem(text);
    if (errors_) errors_->push_back(text);
  }

  std::string Where(int line) const { return file_name_ + ":" + std::to_string(line); }

  void ReadWindow(const LayoutElement& window) {
    // Every attribute is passed to the manager as raw text; a few are also parsed, and values that
    // fail to parse are skipped without an error.
    for (const auto& [name, value] : window.attributes) {
      manager_.SetWindowAttribute(name, value);
      if (name == "size") {
        if (auto size = ParseIntPair(value)) manager_.SetInitSize(size->first, size->second);
      } else if (name == "caption") {
        if (auto caption = ParseEdges(value)) manager_.SetCaptionRect(*caption);
      } else if (name == "roundcorner") {
        if (auto round = ParseIntPair(value)) manager_.SetRoundCorner(round->first, round->second);
      } else if (name == "mininfo") {
        if (auto size = ParseIntPair(value)) manager_.SetMinInfo(size->first, size->second);
      }
    }
  }

  void ReadFont(const LayoutElement& element) {
    FontSpec font;
    // Without an id attribute the font gets id 0, and the font is added even when no attribute was
    // recognised.
    int id = 0;
    bool is_default = false;
    for (const auto& [name, value] : element.attributes) {
      if (name == "id") {
        if (auto number = ParseInt(value)) id = *number;
      } else if (name == "name") {
        font.face = value;
      } else if (name == "size") {
        // A size of zero or less is ignored, keeping FontSpec's default.
        if (auto number = ParseInt(value); number && *number > 0) font.size_px = *number;
      } else if (name == "bold") {
        if (auto flag = ParseBool(value)) font.bold = *flag;
      } else if (name == "italic") {
        if (auto flag = ParseBool(value)) font.italic = *flag;
      } else if (name == "underline") {
        if (auto flag = ParseBool(value)) font.underline = *flag;
      } else if (name == "default") {
        if (auto flag = ParseBool(value)) is_default = *flag;
      } else {
        // The key holds the attribute name, so each unknown name is reported once, not once per
        // Font element.
        ReportProblemOnce("Font." + name, Where(element.line) + ": unknown Font attribute ignored: " + name);
      }
    }
    manager_.AddFont(id, font, is_default);
  }

  std::unique_ptr<CControl> ReadControl(const LayoutElement& element) {
    std::unique_ptr<CControl> control = CreateControl(element.name, factory_);
    if (!control) {
      Error(element.line, "unknown element '" + element.name + "'");
      return nullptr;
    }
    // Problems reported while attributes are set carry this element's file and line; the context
    // is cleared before the children, which set their own.
    SetReadingContext(Where(element.line));
    // Defaults registered for this element name are applied before the element's own attributes,
    // so the element's own values are set last.
    if (const std::string* defaults = manager_.GetDefaultAttributeList(element.name)) {
      control->ApplyAttributeList(*defaults);
    }
    for (const auto& [name, value] : element.attributes) control->SetAttribute(name, value);
    SetReadingContext({});
    for (const LayoutElement& child_element : element.children) {
      std::unique_ptr<CControl> child = ReadControl(child_element);
      // A child that could not be created was already reported and is skipped; a child the
      // container refuses is reported as an error.
      if (child && !control->Add(std::move(child))) {
        Error(child_element.line, "'" + element.name + "' cannot hold '" + child_element.name + "'");
      }
    }
    return control;
  }

  std::unique_ptr<CControl> Build(const LayoutElement& window) {
    // The root's name is compared case-insensitively.
    if (AsciiLower(window.name) != "window") {
      Error(window.line, "the document element is '" + window.name + "', not 'Window'");
      return nullptr;
    }
    ReadWindow(window);
    std::vector<std::unique_ptr<CControl>> roots;
    for (const LayoutElement& element : window.children) {
      std::string name = AsciiLower(element.name);
      if (name == "font") {
        ReadFont(element);
      } else if (name == "default") {
        const std::string* class_name = element.Find("name");
        const std::string* value = element.Find("value");
        if (class_name && value)
          manager_.SetDefaultAttributeList(*class_name, *value);
        else
          Error(element.line, "Default needs 'name' and 'value'");
      } else if (name == "image") {
        // Image elements only preload in other toolkits; images load on first use here.
      } else if (std::unique_ptr<CControl> control = ReadControl(element)) {
        roots.push_back(std::move(control));
      }
    }
    // With no controls there is no tree. With several top-level controls, a new vertical layout
    // holds them in document order; for example, two HorizontalLayouts become its first and second
    // children.
    if (roots.empty()) return nullptr;
    if (roots.size() == 1) return std::move(roots.front());
    auto root = std::make_unique<CVerticalLayout>();
    for (auto& control : roots) root->Add(std::move(control));
    return root;
  }

 private:
  std::string file_name_;
  CPaintManager& manager_;
  IControlFactory* factory_;
  std::vector<std::string>* errors_;
};

}  // namespace

void RegisterControlClass(std::string_view element_name, ControlCreator creator) {
  // The name is lower-cased, so lookups ignore case, and registering a name already present
  // replaces its creator.
  Registry()[AsciiLower(element_name)] = std::move(creator);
}

std::unique_ptr<CControl> CreateControl(std::string_view element_name, IControlFactory* factory) {
  auto found = Registry().find(AsciiLower(element_name));
  // Registered creators take precedence over the factory, which receives the name as written,
  // widened but not lower-cased.
  if (found != Registry().end()) return found->second();
  if (factory) return factory->CreateControl(Widen(element_name));
  return nullptr;
}

std::unique_ptr<CControl> BuildLayout(std::string_view xml, std::string_view file_name, CPaintManager& manager,
                                      IControlFactory* factory, std::vector<std::string>* errors) {
  LayoutDocument document = ParseLayoutDocument(xml, file_name);
  if (!document.ok) {
    ReportProblem(document.error);
    if (errors) errors->push_back(document.error);
    return nullptr;
  }
  // The manager is told which file is being built before any element is read.
  manager.SetLayoutContext(std::string(file_name));
  return Builder(file_name, manager, factory, errors).Build(document.root);
}

}  // namespace SkinUI
