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
//     --set NAME.ATTRIBUTE=VALUE  set an attribute of a control as a layout would
//                           ("--set installPrg.value=42")
//     --hot NAME, --pushed NAME   draw a control hot (hovered) or pushed
//     --advance MS          run the window's timers for MS milliseconds of a virtual
//                           clock before drawing (animations move on)
//     --scale N             device pixels per pixel (1 or 2)
//     --no-shadow           render as without a compositor (no shadow band)
//     --list                print "name class x y width height" for every named,
//                           visible control (window coordinates)
// The window is an installer window (CSkinFrame): the installer's own controls
// (SequenceButton, SequenceLabel) exist, and the drop shadow is set up from the layout.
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

#include "skinui/controls/containers.h"
#include "skinui/host/headless/headless_host.h"
#include "src/ui/sequence_controls.h"
#include "src/ui/skin_frame.h"

namespace {

SkinUI::Bytes g_archive;

std::optional<SkinUI::Bytes> ArchiveResource(int) { return g_archive; }

class PreviewWindow final : public SkinUI::CSkinFrame {
 public:
  using CSkinFrame::CSkinFrame;
  std::unique_ptr<SkinUI::CControl> CreateControl(std::wstring_view class_name) override {
    return SkinUI::CreateSequenceControl(class_name);
  }
};

int Usage() {
  std::fputs(
      "usage: skin-preview SKIN LAYOUT [OUTPUT.png] [--select TAB=INDEX] [--show NAME] [--hide NAME]\n"
      "                    [--text NAME=TEXT] [--set NAME.ATTRIBUTE=VALUE] [--hot NAME] [--pushed NAME]\n"
      "                    [--advance MS] [--scale N] [--no-shadow] [--list]\n",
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
  std::uint32_t advance_ms = 0;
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
    } else if (argument == "--advance") {
      auto number = value();
      std::optional<int> ms = number ? ParseInt(*number) : std::nullopt;
      if (!ms || *ms < 0) return Usage();
      advance_ms = static_cast<std::uint32_t>(*ms);
    } else if (argument == "--select" || argument == "--show" || argument == "--hide" || argument == "--text" ||
               argument == "--set" || argument == "--hot" || argument == "--pushed") {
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

  ui::SkinDescriptor descriptor = ui::DescriptorForLayout(Widen(positional[1]));
  std::error_code error;
  if (std::filesystem::is_directory(skin, error)) {
    descriptor.resource_type = 1;
    descriptor.skin_folder = Widen(std::filesystem::absolute(skin, error).string());
  } else {
    std::ifstream file(skin, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "skin-preview: cannot read %s\n", skin.c_str());
      return 2;
    }
    g_archive.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    SetResourceProvider(ArchiveResource);
  }

  int status = 0;
  {
    PreviewWindow window(descriptor);
    window.Create(nullptr, L"skin-preview", host::style::kVisible, 0);
    CPaintManager& pm = window.GetPaintManager();
    // Each problem has been reported on standard error already, as "file:line: ...".
    if (!window.GetLayoutErrors().empty()) status = 1;
    for (const auto& [option, operand] : actions) {
      auto [name, argument] = SplitPair(operand);
      std::string attribute;
      if (option == "--set") {
        std::size_t dot = name.find('.');
        if (dot == std::string::npos) {
          std::fprintf(stderr, "skin-preview: --set %s: expected NAME.ATTRIBUTE=VALUE\n", operand.c_str());
          status = status ? status : 1;
          continue;
        }
        attribute = AsciiLower(name.substr(dot + 1));
        name.resize(dot);
      }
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
      } else if (option == "--set") {
        control->SetAttribute(attribute, argument);
      } else if (option == "--hot") {
        control->SetState(control->GetState() | control_state::kHot);
      } else if (option == "--pushed") {
        control->SetState(control->GetState() | control_state::kHot | control_state::kPushed);
      }
    }
    if (advance_ms > 0) headless.AdvanceClock(advance_ms);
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
