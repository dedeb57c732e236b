// skin-preview: renders a layout of a skin into a PNG through the headless host, for
// designers and for test scripts that need to know where controls are.
//
//   skin-preview SKIN LAYOUT [OUTPUT.png] [options]
//     SKIN     a skin folder, or a 7z archive of one
//     LAYOUT   the layout file inside the skin ("MainWnd.xml")
//   options:
//     --select TAB=INDEX    select page INDEX of the tab layout TAB
//     --show NAME, --hide NAME
//     --text NAME=TEXT
//     --hot NAME, --pushed NAME   draw a control hot (hovered) or pushed
//     --scale N             device pixels per pixel (1 or 2)
//     --no-shadow           render as without a compositor (no shadow band)
//     --list                print "name class x y width height" for every named,
//                           visible control (window coordinates)
// Exit status: 0 when the layout was read without problems, 1 when it had problems
// (each is printed as "file:line: ..."; the image is still written), 2 for a usage
// error or an image that cannot be written.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "skinui/host/headless/headless_host.h"
#include "skinui/controls/containers.h"
#include "skinui/core/window_shadow.h"
#include "skinui/window/layout_window.h"

namespace {

SkinUI::Bytes g_archive;

std::optional<SkinUI::Bytes> ArchiveResource(int) { return g_archive; }

class PreviewWindow final : public SkinUI::CLayoutWindow {
 public:
  PreviewWindow(std::wstring layout, int resource_type) : layout_(std::move(layout)), type_(resource_type) {}
  std::wstring GetWindowClassName() const override { return L"SkinPreview"; }
  std::wstring GetSkinFile() override { return layout_; }
  int GetResourceType() const override { return type_; }
  int GetResourceID() const override { return 1; }

 private:
  std::wstring layout_;
  int type_;
};

int Usage() {
  std::fputs(
      "usage: skin-preview SKIN LAYOUT [OUTPUT.png] [--select TAB=INDEX] [--show NAME] [--hide NAME]\n"
      "                    [--text NAME=TEXT] [--hot NAME] [--pushed NAME] [--scale N] [--no-shadow] [--list]\n",
      stderr);
  return 2;
}

std::pair<std::string, std::string> SplitPair(const std::string& text) {
  std::size_t equals = text.find('=');
  if (equals == std::string::npos) return {text, {}};
  return {text.substr(0, equals), text.substr(equals + 1)};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace SkinUI;
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> actions;
  bool list = false;
  bool shadow = true;
  int scale = 1;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (argument == "--list") {
      list = true;
    } else if (argument == "--no-shadow") {
      shadow = false;
    } else if (argument == "--scale") {
      auto number = value();
      if (!number || !ParseInt(*number) || *ParseInt(*number) < 1 || *ParseInt(*number) > 4) return Usage();
      scale = *ParseInt(*number);
    } else if (argument == "--select" || argument == "--show" || argument == "--hide" || argument == "--text" ||
               argument == "--hot" || argument == "--pushed") {
      auto operand = value();
      if (!operand) return Usage();
      actions.emplace_back(argument, *operand);
    } else if (argument.rfind("--", 0) == 0) {
      return Usage();
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.size() < 2 || positional.size() > 3) return Usage();
  const std::string& skin = positional[0];

  auto host = std::make_unique<host::HeadlessHost>();
  host::HeadlessHost& headless = *host;
  headless.SetScaleFactor(scale);
  headless.SetComposited(shadow);
  host::Install(std::move(host));

  int resource_type = 1;
  std::error_code error;
  if (std::filesystem::is_directory(skin, error)) {
    CPaintManager::SetResourcePath(skin);
  } else {
    std::ifstream file(skin, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "skin-preview: cannot read %s\n", skin.c_str());
      return 2;
    }
    g_archive.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    SetResourceProvider(ArchiveResource);
    resource_type = 4;
  }

  int status = 0;
  {
    PreviewWindow window(Widen(positional[1]), resource_type);
    window.Create(nullptr, L"skin-preview", host::style::kVisible, 0);
    CPaintManager& pm = window.GetPaintManager();
    // The shadow as the installer's frame sets it up from the Window attributes.
    CWindowShadow window_shadow;
    const std::string* show_shadow = pm.GetWindowAttribute("showshadow");
    if (show_shadow && AsciiLower(*show_shadow) == "true") {
      window_shadow.Create(&window);
      auto number = [&pm](const char* name) -> std::optional<int> {
        const std::string* text = pm.GetWindowAttribute(name);
        return text ? ParseInt(*text) : std::nullopt;
      };
      if (auto size = number("shadowsize")) window_shadow.SetSize(*size);
      if (auto sharpness = number("shadowsharpness")) window_shadow.SetSharpness(*sharpness);
      if (auto darkness = number("shadowdarkness")) window_shadow.SetDarkness(*darkness);
      if (const std::string* position = pm.GetWindowAttribute("shadowposition")) {
        if (auto pair = ParseIntPair(*position)) window_shadow.SetPosition(pair->first, pair->second);
      }
      if (const std::string* color = pm.GetWindowAttribute("shadowcolor")) {
        if (auto parsed = ParseColor(*color)) window_shadow.SetColor(*parsed);
      }
      if (const std::string* image = pm.GetWindowAttribute("shadowimage")) {
        Edges corner, hole;
        if (const std::string* text = pm.GetWindowAttribute("shadowcorner")) corner = ParseEdges(*text).value_or(Edges{});
        hole = corner;
        if (const std::string* text = pm.GetWindowAttribute("shadowholeoffset")) hole = ParseEdges(*text).value_or(corner);
        window_shadow.SetImage(Widen(*image), corner, hole);
      }
    }
    // Each problem has been reported on standard error already, as "file:line: ...".
    if (!window.GetLayoutErrors().empty()) status = 1;
    for (const auto& [option, operand] : actions) {
      auto [name, argument] = SplitPair(operand);
      CControl* control = window.FindControl(Widen(name));
      if (!control) {
        std::fprintf(stderr, "skin-preview: %s: no control named '%s'\n", option.c_str(), name.c_str());
        status = status ? status : 1;
        continue;
      }
      if (option == "--select") {
        auto* tab = static_cast<CTabLayout*>(control->GetInterface(L"TabLayout"));
        std::optional<int> index = ParseInt(argument);
        if (!tab || !index || !tab->SelectItem(*index, false)) {
          std::fprintf(stderr, "skin-preview: --select %s: not a tab layout with page '%s'\n", name.c_str(),
                       argument.c_str());
          status = status ? status : 1;
        }
      } else if (option == "--show" || option == "--hide") {
        control->SetVisible(option == "--show");
      } else if (option == "--text") {
        control->SetText(Widen(argument));
      } else if (option == "--hot") {
        control->SetState(control->GetState() | control_state::kHot);
      } else if (option == "--pushed") {
        control->SetState(control->GetState() | control_state::kHot | control_state::kPushed);
      }
    }
    pm.EnsureLayout();
    if (list && pm.GetRoot()) {
      pm.GetRoot()->Find([](CControl* control) {
        if (!control->GetName().empty() && control->IsVisible()) {
          const Rect& rect = control->GetPos();
          std::printf("%s %s %d %d %d %d\n", Narrow(control->GetName()).c_str(), Narrow(control->GetClass()).c_str(),
                      rect.left, rect.top, rect.width(), rect.height());
        }
        return false;
      });
    }
    if (positional.size() == 3) {
      headless.RunPending();
      auto* surface = static_cast<host::HeadlessSurface*>(window.GetSurface());
      if (!surface || !surface->SavePng(positional[2])) {
        std::fprintf(stderr, "skin-preview: cannot write %s\n", positional[2].c_str());
        status = 2;
      }
    }
  }
  host::Install(nullptr);
  return status;
}
