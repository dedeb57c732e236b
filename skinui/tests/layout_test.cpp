// Layout arithmetic and the layout reader, through real windows on the headless host.
#include <gtest/gtest.h>

#include "skinui/tests/test_support.h"
#include "skinui/window/layout_builder.h"

namespace SkinUI::testing {
namespace {

// An expected rectangle as left, top, width and height, compared with GetPos.
struct Placement {
  const wchar_t* name;
  int x, y, width, height;
};

// The body goes inside a 200 by 100 window, so every case starts from that area.
struct LayoutCase {
  const char* description;
  const char* body;  // the controls inside <Window size="200,100">
  std::vector<Placement> expected;
};

class LayoutArithmetic : public HeadlessTest {};

// Vertical case 1: the fixed 20 leaves 80, shared by two automatic children as 40 each. Vertical
// case 2: 100 / 3 gives 33 each, and the last child takes the remaining 34. Horizontal case: 200
// minus widths 50 and 30 and two paddings of 10 leaves 100 for b. b then starts at 50 + 10 = 60
// and c at 60 + 100 + 10 = 170. c keeps its own height of 24.
TEST_F(LayoutArithmetic, PlacesChildrenAsTheBoxRulesSay) {
  // Inset and padding are left, top, right, bottom. For a: x = 5 + 3 = 8, y = 6 + 4 = 10, width =
  // 200 − 5 − 7 − 3 − 5 = 180. For b: y = 10 + 20 + 6 = 36, height = 86 − 30 = 56. A hidden child
  // takes no space and no child padding. A float child's pos is left, top, right, bottom, ignoring
  // inset. Min/max: the equal shares of 100 are clamped to 40 and 120, and the 40 freed by a is
  // not handed on.
  const LayoutCase cases[] = {
      {"vertical: fixed and automatic heights share the rest",
       R"(<VerticalLayout><Control name="a" height="20"/><Control name="b"/><Control name="c"/></VerticalLayout>)",
       {{L"a", 0, 0, 200, 20}, {L"b", 0, 20, 200, 40}, {L"c", 0, 60, 200, 40}}},
      {"vertical: the last automatic child takes the remainder",
       R"(<VerticalLayout><Control name="a"/><Control name="b"/><Control name="c"/></VerticalLayout>)",
       {{L"a", 0, 0, 200, 33}, {L"b", 0, 33, 200, 33}, {L"c", 0, 66, 200, 34}}},
      {"horizontal: fixed widths, child padding, automatic rest",
       R"(<HorizontalLayout childpadding="10"><Control name="a" width="50"/><Control name="b"/>
          <Control name="c" width="30" height="24"/></HorizontalLayout>)",
       {{L"a", 0, 0, 50, 100}, {L"b", 60, 0, 100, 100}, {L"c", 170, 0, 30, 24}}},
      {"inset and padding",
       R"(<VerticalLayout inset="5,6,7,8"><Control name="a" height="20" padding="3,4,5,6"/><Control name="b"/>
          </VerticalLayout>)",
       {{L"a", 8, 10, 180, 20}, {L"b", 5, 36, 188, 56}}},
      {"hidden children take no space",
       R"(<VerticalLayout childpadding="4"><Control name="a" height="30" visible="false"/><Control name="b" height="30"/>
          <Control name="c"/></VerticalLayout>)",
       {{L"b", 0, 0, 200, 30}, {L"c", 0, 34, 200, 66}}},
      {"float children sit at pos and take no space",
       R"(<VerticalLayout inset="10,10,10,10"><Control name="f" float="true" pos="20,30,60,50"/><Control name="a"/>
          </VerticalLayout>)",
       {{L"f", 20, 30, 40, 20}, {L"a", 10, 10, 180, 80}}},
      {"minimum and maximum clamp automatic sizes",
       R"(<HorizontalLayout><Control name="a" maxwidth="40"/><Control name="b" minwidth="120"/></HorizontalLayout>)",
       {{L"a", 0, 0, 40, 100}, {L"b", 40, 0, 120, 100}}},
      {"tab pages fill the area; only the selected one shows",
       R"(<TabLayout name="tabs" selectedid="1" inset="2,2,2,2"><VerticalLayout name="p0"/>
          <VerticalLayout name="p1"><Control name="in1" height="10"/></VerticalLayout></TabLayout>)",
       {{L"tabs", 0, 0, 200, 100}, {L"p1", 2, 2, 196, 96}, {L"in1", 2, 2, 196, 10}}},
      {"nested rows",
       R"(<VerticalLayout><HorizontalLayout name="row" height="40" inset="0,5,0,5">
          <Control name="l" width="60"/><Control name="r"/></HorizontalLayout><Control name="rest"/></VerticalLayout>)",
       {{L"row", 0, 0, 200, 40}, {L"l", 0, 5, 60, 30}, {L"r", 60, 5, 140, 30}, {L"rest", 0, 40, 200, 60}}},
  };
  // Each case gets a fresh folder and window so no layout state carries over. SCOPED_TRACE labels
  // failures with the case's description.
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.description);
    TempDir skin;
    skin.Write("case.xml", std::string("<Window size=\"200,100\">") + c.body + "</Window>");
    RecordingWindow window(L"case.xml", skin.path());
    ASSERT_TRUE(window.Open());
    EXPECT_TRUE(window.GetLayoutErrors().empty());
    for (const Placement& p : c.expected) {
      CControl* control = window.FindControl(p.name);
      ASSERT_NE(control, nullptr) << Narrow(p.name);
      const Rect& rect = control->GetPos();
      EXPECT_EQ((std::vector<int>{rect.left, rect.top, rect.width(), rect.height()}),
                (std::vector<int>{p.x, p.y, p.width, p.height}))
          << Narrow(p.name);
    }
  }
}

// GetPos is read straight after each change, without running pending work. So SetVisible and
// SetFixedHeight have already relaid the parent by then. With a at 50, the automatic b gets 100 −
// 50 = 50.
TEST_F(LayoutArithmetic, ChangesTakeEffectOnTheNextLayout) {
  TempDir skin;
  skin.Write("a.xml",
             R"(<Window size="200,100"><VerticalLayout><Control name="a" height="20"/><Control name="b"/>
                </VerticalLayout></Window>)");
  RecordingWindow window(L"a.xml", skin.path());
  ASSERT_TRUE(window.Open());
  EXPECT_EQ(window.FindControl(L"b")->GetPos().top, 20);
  window.FindControl(L"a")->SetVisible(false);
  EXPECT_EQ(window.FindControl(L"b")->GetPos().top, 0);
  window.FindControl(L"a")->SetVisible(true);
  window.FindControl(L"a")->SetFixedHeight(50);
  EXPECT_EQ(window.FindControl(L"b")->GetPos().top, 50);
  EXPECT_EQ(window.FindControl(L"b")->GetPos().height(), 50);
}

class LayoutReader : public HeadlessTest {};

TEST_F(LayoutReader, ReadsTheWindowFontsAndDefaults) {
  TempDir skin;
  skin.Write("w.xml", R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="600,400" caption="0,0,0,35" roundcorner="2,2" mininfo="300,200" showshadow="TRUE" shadowcolor="#26003B76">
  <Font id="0" name="微软雅黑" size="14"/>
  <Font id="5" name="微软雅黑" size="40" bold="true" default="true"/>
  <Default name="Button" value="textcolor=&quot;#FF112233&quot; width=&quot;64&quot;"/>
  <HorizontalLayout><Button name="b"/><Button name="own" textcolor="#FF445566"/></HorizontalLayout>
</Window>)");
  // The file is w.xml, but the upper-case name still finds it.
  RecordingWindow window(L"W.XML", skin.path());  // the name is found whatever its case
  ASSERT_TRUE(window.Open());
  CPaintManager& pm = window.GetPaintManager();
  EXPECT_EQ(pm.GetInitSize(), (Size{600, 400}));
  // The surface stays 600 wide: showshadow and shadowcolor are only stored as window attributes
  // here.
  EXPECT_EQ(window.surface().width(), 600);  // the shadow attributes are the frame's to apply
  EXPECT_EQ(pm.GetCaptionRect(), (Edges{0, 0, 0, 35}));
  EXPECT_EQ(pm.GetRoundCorner(), (Size{2, 2}));
  ASSERT_NE(pm.GetWindowAttribute("showshadow"), nullptr);
  // Window attribute lookup ignores the case of the name, and the value comes back as written.
  EXPECT_EQ(*pm.GetWindowAttribute("ShowShadow"), "TRUE");
  // -1 asks for the font marked default="true", here id 5, not id 0.
  EXPECT_EQ(pm.GetFont(-1).size_px, 40);
  EXPECT_TRUE(pm.GetFont(-1).bold);
  EXPECT_EQ(pm.GetFont(0).size_px, 14);
  auto* b = static_cast<CButton*>(window.FindControl(L"b"));
  auto* own = static_cast<CButton*>(window.FindControl(L"own"));
  // The Default element's value applies to every Button. A control's own attribute wins over it.
  EXPECT_EQ(b->GetTextColor(), 0xFF112233u);
  EXPECT_EQ(b->GetFixedWidth(), 64);
  EXPECT_EQ(own->GetTextColor(), 0xFF445566u);  // its own attribute wins over the default
}

TEST_F(LayoutReader, LeavesOutAnUnknownElementAndNamesItsLine) {
  RecordingWindow window(L"unknown.xml");
  ASSERT_TRUE(window.Open());
  ASSERT_EQ(window.GetLayoutErrors().size(), 1u);
  EXPECT_EQ(window.GetLayoutErrors()[0], "unknown.xml:5: unknown element 'Blinker'");
  EXPECT_NE(window.FindControl(L"first"), nullptr);
  EXPECT_NE(window.FindControl(L"last"), nullptr);
  EXPECT_EQ(window.FindControl(L"inside"), nullptr);
}

TEST_F(LayoutReader, MalformedXmlGivesAWindowWithoutControls) {
  RecordingWindow window(L"broken.xml");
  ASSERT_TRUE(window.Open());
  EXPECT_TRUE(window.IsWindow());
  EXPECT_EQ(window.GetPaintManager().GetRoot(), nullptr);
  ASSERT_EQ(window.GetLayoutErrors().size(), 1u);
  EXPECT_EQ(window.GetLayoutErrors()[0].rfind("broken.xml:7:", 0), 0u) << window.GetLayoutErrors()[0];
  host().RunPending();  // painting a window without controls is fine
}

TEST_F(LayoutReader, AMissingLayoutGivesAWindowWithoutControls) {
  RecordingWindow window(L"absent.xml");
  ASSERT_TRUE(window.Open());
  EXPECT_EQ(window.GetPaintManager().GetRoot(), nullptr);
  EXPECT_EQ(window.GetLayoutErrors().size(), 1u);
}

// A class the toolkit does not know. It takes "rate" itself, gives -1 for a value that does not
// parse, and passes every other attribute to CLabel so text still works.
class Blinker : public CLabel {
 public:
  std::wstring GetClass() const override { return L"Blinker"; }
  void SetAttribute(std::string_view name, std::string_view value) override {
    if (name == "rate")
      rate = ParseInt(value).value_or(-1);
    else
      CLabel::SetAttribute(name, value);
  }
  // Records that the reader calls DoInit on controls the factory made.
  void DoInit() override { initialised = true; }
  int rate = 0;
  bool initialised = false;
};

class FactoryWindow : public RecordingWindow {
 public:
  using RecordingWindow::RecordingWindow;
  // Returning nullptr leaves the class to the toolkit, as the VerticalLayout here shows.
  std::unique_ptr<CControl> CreateControl(std::wstring_view class_name) override {
    if (class_name == L"Blinker") return std::make_unique<Blinker>();
    return nullptr;
  }
};

TEST_F(LayoutReader, TheWindowsFactoryCreatesClassesTheToolkitLacks) {
  TempDir skin;
  skin.Write("f.xml", R"(<Window size="100,100"><VerticalLayout>
    <Blinker name="blink" rate="30" text="hi"/></VerticalLayout></Window>)");
  FactoryWindow window(L"f.xml", skin.path());
  ASSERT_TRUE(window.Open());
  EXPECT_TRUE(window.GetLayoutErrors().empty());
  auto* blink = dynamic_cast<Blinker*>(window.FindControl(L"blink"));
  ASSERT_NE(blink, nullptr);
  EXPECT_EQ(blink->rate, 30);
  EXPECT_EQ(blink->GetText(), L"hi");
  EXPECT_TRUE(blink->initialised);
}

// Each bad value leaves its own default: width 0, black text, no background image. The unknown
// wobble is ignored silently. The later height="20" still applies, so one bad attribute does not
// stop the rest.
TEST_F(LayoutReader, BadValuesKeepDefaultsAndUnknownAttributesAreIgnored) {
  TempDir skin;
  skin.Write("v.xml", R"(<Window size="100,100"><VerticalLayout>
    <Label name="l" width="abc" textcolor="#nothex" wobble="3" bkimage="file='x.png' corner='1'" height="20"/>
    </VerticalLayout></Window>)");
  RecordingWindow window(L"v.xml", skin.path());
  ASSERT_TRUE(window.Open());
  auto* label = static_cast<CLabel*>(window.FindControl(L"l"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->GetFixedWidth(), 0);
  EXPECT_EQ(label->GetFixedHeight(), 20);
  EXPECT_EQ(label->GetTextColor(), 0xFF000000u);
  EXPECT_EQ(label->GetBkImage(), L"");
}

// The text "%[7]" is looked up in the process-wide table on each GetText. Adding or replacing
// entry 7 therefore changes what the label returns with no new layout.
TEST_F(LayoutReader, MultiLanguageTextsFollowTheTable) {
  TempDir skin;
  skin.Write("m.xml", R"(<Window size="100,100"><Label name="l" text="%[7]"/></Window>)");
  RecordingWindow window(L"m.xml", skin.path());
  ASSERT_TRUE(window.Open());
  CControl* label = window.FindControl(L"l");
  EXPECT_EQ(label->GetText(), L"%[7]");  // not in the table: shown as written
  CPaintManager::AddMultiLanguageString(7, L"磁盘空间不足");
  EXPECT_EQ(label->GetText(), L"磁盘空间不足");
  CPaintManager::AddMultiLanguageString(7, L"Low disk space");
  EXPECT_EQ(CPaintManager::GetMultiLanguageString(7), L"Low disk space");
  EXPECT_EQ(label->GetText(), L"Low disk space");
  // The table is static, so clearing it keeps entry 7 from leaking into other tests.
  CPaintManager::RemoveAllMultiLanguageStrings();
  EXPECT_FALSE(CPaintManager::GetMultiLanguageString(7));
}

}  // namespace
}  // namespace SkinUI::testing
