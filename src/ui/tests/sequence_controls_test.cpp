// CSequenceButton and CSequenceLabel in real windows on the headless host's virtual
// clock: which frame file is the background after each period of timer 2100, when the
// timer stops, what is painted, and the shipped progress animation from the embedded
// skin archive.
#include "src/ui/sequence_controls.h"

#include <gtest/gtest.h>

#include <string>

#include "src/ui/tests/skin_test_support.h"

namespace {

namespace host = SkinUI::host;
using SkinUI::CControl;

// An installer window whose factory knows the sequence controls, as the main window's.
class SequenceWindow : public SkinUI::CSkinFrame {
 public:
  using CSkinFrame::CSkinFrame;
  // Layout parsing asks the frame for each element. CreateSequenceControl yields a control only
  // for the two sequence classes, so the test layouts can use them by name.
  std::unique_ptr<CControl> CreateControl(std::wstring_view class_name) override {
    return SkinUI::CreateSequenceControl(class_name);
  }
  bool Open() { return Create(nullptr, L"test", host::style::kVisible, 0); }
  host::HeadlessSurface& surface() { return *static_cast<host::HeadlessSurface*>(GetSurface()); }
  // A control counts as animating exactly while its sequence timer is registered with the window's
  // pm_. The tests read this instead of inferring it from frames.
  bool Animating(const CControl* control) { return pm_.HasTimer(control, ui::kSequenceTimerId); }
};

class SequenceControlTest : public ui::testing::HeadlessSkinTest {
 protected:
  // A one-control layout with the control `element` named "anim" and `attributes`.
  void WriteLayout(const std::string& element, const std::string& attributes) {
    // Writes w.xml into the temporary skin: a 100 by 100 window with one control named anim inside
    // a vertical layout. Frame images are written separately where pixels matter.
    skin_.Write("w.xml", "<Window size=\"100,100\"><VerticalLayout>\n<" + element + " name=\"anim\" " + attributes +
                             "/></VerticalLayout></Window>");
  }

  ui::testing::TempSkin skin_;
};

// Moves the clock one period at a time and writes the frame shown after each ("." while
// there is no background), "stop" once timer 2100 is gone, and "early" when a frame
// changed before its period had passed.
std::string Play(host::HeadlessHost& clock, SequenceWindow& window, int period, int ticks) {
  CControl* anim = window.FindControl(L"anim");
  std::string out;
  // The loop stops as soon as the timer is gone, so a stopped control yields fewer entries than
  // ticks.
  for (int i = 0; i < ticks && window.Animating(anim); ++i) {
    const std::wstring before = anim->GetBkImage();
    // Advancing one millisecond short of the period first catches a frame that changed too soon.
    // The last millisecond should then bring exactly one new frame.
    clock.AdvanceClock(static_cast<std::uint64_t>(period - 1));
    if (anim->GetBkImage() != before) return out + " early";
    clock.AdvanceClock(1);
    const std::wstring file = anim->GetBkImage();
    if (!out.empty()) out += ' ';
    out += file.empty() ? std::string(".") : SkinUI::Narrow(file.substr(0, file.size() - 4));  // "3.png" -> "3"
    // The marker follows the frame shown on the tick that ended the run. For example, forward_once
    // writes 0 1 2 3, then 3 again on the fifth tick as the timer stops.
    if (!window.Animating(anim)) out += " stop";
  }
  return out;
}

struct ClockCase {
  const char* name;
  const char* element;
  const char* attributes;  // besides sequencebkimage="%d.png" autostart="true"
  int period;              // the expected timer period
  int ticks;
  const char* expected;
};

class FrameSequences : public SequenceControlTest, public testing::WithParamInterface<ClockCase> {};

// Each case builds the layout with autostart. It checks that the element answers to its own class
// name and is already animating, then compares Play's trace for the given period.
TEST_P(FrameSequences, OnTheVirtualClock) {
  const ClockCase& c = GetParam();
  WriteLayout(c.element, std::string("sequencebkimage=\"%d.png\" autostart=\"true\" ") + c.attributes);
  SequenceWindow window(skin_.Descriptor(L"w.xml"));
  ASSERT_TRUE(window.Open());
  ASSERT_TRUE(window.GetLayoutErrors().empty()) << window.GetLayoutErrors().front();
  CControl* anim = window.FindControl(L"anim");
  ASSERT_NE(anim, nullptr);
  EXPECT_NE(anim->GetInterface(SkinUI::Widen(c.element)), nullptr);
  ASSERT_TRUE(window.Animating(anim)) << "autostart";
  EXPECT_EQ(Play(headless(), window, c.period, c.ticks), c.expected);
}

// Traced rules: a label defaults to 30 ms and plays forward, while a button defaults to 60 ms and
// plays back and forth unless sequenceround is false. Round trips turn at both ends without
// repeating them (0 1 2 3 2 1 0). A one-shot run holds its last frame for one more period and then
// stops. Spans under 10 run at 10. A count of 0 never sets a background. A capitalised False does
// not end looping.
INSTANTIATE_TEST_SUITE_P(
    Table, FrameSequences,
    testing::Values(
        ClockCase{"forward_loop", "SequenceLabel", "sequencecount=\"4\"", 30, 10, "0 1 2 3 0 1 2 3 0 1"},
        ClockCase{"forward_once", "SequenceLabel", "sequencecount=\"4\" sequenceloop=\"false\"", 30, 10,
                  "0 1 2 3 3 stop"},  // frame 3 stays
        ClockCase{"round_trip_loop", "SequenceLabel", "sequencecount=\"4\" sequenceround=\"true\"", 30, 14,
                  "0 1 2 3 2 1 0 1 2 3 2 1 0 1"},
        ClockCase{"round_trip_once", "SequenceLabel",
                  "sequencecount=\"4\" sequenceround=\"true\" sequenceloop=\"false\"", 30, 14,
                  "0 1 2 3 2 1 1 stop"},  // frame 1 stays
        ClockCase{"count_2_round_trip", "SequenceButton", "sequencecount=\"2\"", 60, 8, "0 1 0 1 0 1 0 1"},
        ClockCase{"False_still_loops", "SequenceLabel", "sequencecount=\"3\" sequenceloop=\"False\"", 30, 8,
                  "0 1 2 0 1 2 0 1"},
        ClockCase{"button_without_sequenceround_plays_back_and_forth", "SequenceButton", "sequencecount=\"3\"", 60, 9,
                  "0 1 2 1 0 1 2 1 0"},
        ClockCase{"button_forward", "SequenceButton", "sequencecount=\"3\" sequenceround=\"false\" sequencespan=\"45\"",
                  45, 5, "0 1 2 0 1"},
        ClockCase{"count_0_shows_no_animation", "SequenceButton", "", 60, 5, ". stop"},
        ClockCase{"count_1_round_trip_shows_frame_0_still", "SequenceButton", "sequencecount=\"1\"", 60, 5, "0 0 stop"},
        ClockCase{"span_below_10_is_10", "SequenceLabel", "sequencecount=\"2\" sequencespan=\"0\"", 10, 4, "0 1 0 1"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The main window's own layout from the embedded archive. progressAnLb starts on its own and, over
// 250 periods of 30 ms, steps through frames 000 to 099 and wraps to 000 at ticks 100 and 200
// without stopping.
TEST_F(SequenceControlTest, TheShippedAnimationShows000To099AndStartsOverOneFrameEvery30ms) {
  SequenceWindow window(ui::DescriptorForLayout(L"MainWnd.xml"));
  ASSERT_TRUE(window.Open());
  ASSERT_TRUE(window.GetLayoutErrors().empty()) << window.GetLayoutErrors().front();
  CControl* anim = window.FindControl(L"progressAnLb");
  ASSERT_NE(anim, nullptr);
  ASSERT_NE(anim->GetInterface(L"SequenceButton"), nullptr);
  ASSERT_TRUE(window.Animating(anim)) << "it starts by itself, on a hidden page";
  const std::wstring before = anim->GetBkImage();
  for (int tick = 0; tick < 250; ++tick) {
    headless().AdvanceClock(29);
    // At 29 ms into each period the previous frame is still shown. At tick 0 that is whatever the
    // control showed on opening; at tick 101, for example, it is (101-1)%100, frame 000.
    ASSERT_EQ(anim->GetBkImage(),
              tick == 0 ? before : *ui::FormatFrameName(L"res\\mainWnd\\installBtnAnimate\\%.3d.png", (tick - 1) % 100))
        << "early at tick " << tick;
    headless().AdvanceClock(1);
    ASSERT_EQ(anim->GetBkImage(), *ui::FormatFrameName(L"res\\mainWnd\\installBtnAnimate\\%.3d.png", tick % 100))
        << "tick " << tick;
  }
  EXPECT_TRUE(window.Animating(anim));
}

TEST_F(SequenceControlTest, TheFrameIsWhatThePaintShowsAndAMissingFrameDoesNotStopTheRun) {
  // Frames 0 to 2 get solid colours. With no file for frame 3, the white bkcolor shows through at
  // the centre pixel, and the second round proves the timer kept going past it.
  const std::uint32_t colours[] = {0xE53935, 0x43A047, 0x1E88E5};  // 3.png is missing
  for (int i = 0; i < 3; ++i) skin_.WriteSolidPng(std::to_string(i) + ".png", colours[i]);
  WriteLayout("SequenceLabel", "sequencebkimage=\"%d.png\" sequencecount=\"4\" bkcolor=\"#FFFFFFFF\"");
  SequenceWindow window(skin_.Descriptor(L"w.xml"));
  ASSERT_TRUE(window.Open());
  auto* label = static_cast<SkinUI::CSequenceLabel*>(window.FindControl(L"anim")->GetInterface(L"SequenceLabel"));
  ASSERT_NE(label, nullptr);
  EXPECT_FALSE(window.Animating(label)) << "no autostart";
  // Without autostart the label stays idle until Start, and its first period then shows frame 0.
  label->Start();
  const int x = 50, y = 50;
  for (int round = 0; round < 2; ++round) {
    for (int frame = 0; frame < 4; ++frame) {
      headless().AdvanceClock(30);
      // The surface pixel carries an alpha byte of FF, so each RGB colour is widened to ARGB.
      const std::uint32_t expected = frame < 3 ? (0xFF000000u | colours[frame]) : 0xFFFFFFFFu;
      EXPECT_EQ(window.surface().PixelAt(x, y), expected) << "round " << round << " frame " << frame;
    }
  }
}

TEST_F(SequenceControlTest, StartPlaysTheLabelFromFrameZeroAgainAndTheOwnerStopsIt) {
  // Ten frames at 20 ms each, named by a zero-padded pattern. Without autostart, 1000 ms pass with
  // no background at all.
  WriteLayout("SequenceLabel", "sequencebkimage=\"f%02d.png\" sequencecount=\"10\" sequencespan=\"20\"");
  SequenceWindow window(skin_.Descriptor(L"w.xml"));
  ASSERT_TRUE(window.Open());
  auto* label = static_cast<SkinUI::CSequenceLabel*>(window.FindControl(L"anim")->GetInterface(L"SequenceLabel"));
  ASSERT_NE(label, nullptr);
  headless().AdvanceClock(1000);
  EXPECT_EQ(label->GetBkImage(), L"");
  label->Start();
  // Five periods of 20 ms after Start show frames 0 to 4, hence f04.
  headless().AdvanceClock(100);
  EXPECT_EQ(label->GetBkImage(), L"f04.png");
  label->SetSequenceSpan(50);  // takes effect on the next start
  headless().AdvanceClock(20);
  EXPECT_EQ(label->GetBkImage(), L"f05.png");
  // Restarting uses the new 50 ms span and begins again at frame 0: after 49 ms f05 remains, and
  // the 50th millisecond brings f00.
  label->Start();
  headless().AdvanceClock(49);
  EXPECT_EQ(label->GetBkImage(), L"f05.png");
  headless().AdvanceClock(1);
  EXPECT_EQ(label->GetBkImage(), L"f00.png");
  // Killing the timer directly freezes the current frame.
  label->KillTimer(ui::kSequenceTimerId);
  headless().AdvanceClock(500);
  EXPECT_EQ(label->GetBkImage(), L"f00.png");
}

TEST_F(SequenceControlTest, ACountLoweredWhileRunningKeepsTheFramesInRange) {
  WriteLayout("SequenceButton", "sequencebkimage=\"%d.png\" sequencecount=\"10\" autostart=\"true\"");
  SequenceWindow window(skin_.Descriptor(L"w.xml"));
  ASSERT_TRUE(window.Open());
  auto* button = static_cast<SkinUI::CSequenceButton*>(window.FindControl(L"anim")->GetInterface(L"SequenceButton"));
  ASSERT_NE(button, nullptr);
  headless().AdvanceClock(60 * 12);  // 0..9, then back down 8, 7
  EXPECT_EQ(button->GetBkImage(), L"7.png");
  // Lowering the count from 10 while frame 7 is showing must not produce 7.png, or any frame of 3
  // or more, over the next 20 periods.
  button->SetSequenceCount(3);
  for (int i = 0; i < 20; ++i) {
    headless().AdvanceClock(60);
    const std::wstring file = button->GetBkImage();
    ASSERT_TRUE(file == L"0.png" || file == L"1.png" || file == L"2.png") << i;
  }
  // The new pattern is picked up on the next period without a restart.
  button->SetSequenceBkImage(L"other%d.png");
  headless().AdvanceClock(60);
  EXPECT_EQ(button->GetBkImage().substr(0, 5), L"other");
}

// Neither control starts without autostart. Each keeps the text, class and interface rules of the
// control it extends: the button answers to Button, and the label answers to Label but not to
// Button or SequenceButton.
TEST_F(SequenceControlTest, ButtonAndLabelKeepTheirOwnDefaultsAndTheirBaseAttributes) {
  skin_.Write("w.xml",
              "<Window size=\"300,100\"><HorizontalLayout>"
              "<SequenceButton name=\"button\" text=\"Go\" normalimage=\"n.png\"/>"
              "<SequenceLabel name=\"label\" text=\"Wait\" align=\"center\"/></HorizontalLayout></Window>");
  SequenceWindow window(skin_.Descriptor(L"w.xml"));
  ASSERT_TRUE(window.Open());
  ASSERT_TRUE(window.GetLayoutErrors().empty()) << window.GetLayoutErrors().front();
  auto* button = static_cast<SkinUI::CSequenceButton*>(window.FindControl(L"button")->GetInterface(L"SequenceButton"));
  auto* label = static_cast<SkinUI::CSequenceLabel*>(window.FindControl(L"label")->GetInterface(L"SequenceLabel"));
  ASSERT_NE(button, nullptr);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(button->GetSequenceSpan(), 60);
  EXPECT_TRUE(button->GetSequenceSettings().round_trip);
  EXPECT_EQ(label->GetSequenceSpan(), 30);
  EXPECT_FALSE(label->GetSequenceSettings().round_trip);
  EXPECT_EQ(button->GetText(), L"Go");
  EXPECT_EQ(label->GetText(), L"Wait");
  EXPECT_EQ(button->GetClass(), L"SequenceButton");
  EXPECT_EQ(label->GetClass(), L"SequenceLabel");
  EXPECT_NE(button->GetInterface(L"Button"), nullptr);
  EXPECT_EQ(label->GetInterface(L"Button"), nullptr);
  EXPECT_NE(label->GetInterface(L"Label"), nullptr);
  EXPECT_EQ(label->GetInterface(L"SequenceButton"), nullptr);
  EXPECT_FALSE(window.Animating(button));
  EXPECT_FALSE(window.Animating(label));
}

// The factory matches the two class names, including the lowercase label name. It returns null for
// Button, for a plural name and for an empty name.
TEST(SequenceControlFactory, CreatesBothClassesAndNothingElse) {
  EXPECT_EQ(SkinUI::CreateSequenceControl(L"SequenceButton")->GetClass(), L"SequenceButton");
  EXPECT_EQ(SkinUI::CreateSequenceControl(L"SequenceLabel")->GetClass(), L"SequenceLabel");
  EXPECT_EQ(SkinUI::CreateSequenceControl(L"sequencelabel")->GetClass(), L"SequenceLabel");
  EXPECT_EQ(SkinUI::CreateSequenceControl(L"Button"), nullptr);
  EXPECT_EQ(SkinUI::CreateSequenceControl(L"SequenceButtons"), nullptr);
  EXPECT_EQ(SkinUI::CreateSequenceControl(L""), nullptr);
}

}  // namespace
