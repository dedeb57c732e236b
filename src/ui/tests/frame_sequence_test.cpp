/*
 * Tests the frame sequence of the animated controls. Play drives FrameSequence::Tick against
 * settings that Layout builds from the label or button defaults through ApplySequenceAttribute.
 * Tables then check the frame order each layout produces, how each attribute is read, the timer
 * period and the formatting of frame file names. Each FrameSequence starts fresh and keeps its own
 * position and direction between ticks, so a test's ticks form one run.
 */
#include "src/ui/frame_sequence.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs `ticks` timer ticks (or until the timer stops) and writes what the control does:
// the frame shown on each tick, "." for a tick that shows nothing, and "stop" when the
// timer is killed (after which no tick arrives).
std::string Play(const ui::SequenceSettings& settings, int ticks) {
  // A new sequence per call, so every table case starts from its first frame.
  ui::FrameSequence sequence;
  std::string out;
  for (int i = 0; i < ticks; ++i) {
    const ui::FrameSequence::Step step = sequence.Tick(settings);
    if (!out.empty()) out += ' ';
    // A step without a frame is written as ".", which keeps the tick count visible in the expected
    // text.
    out += step.frame ? std::to_string(*step.frame) : ".";
    // The run ends at the stop, because no tick arrives once the timer is killed; forward_once
    // asks for 10 ticks but yields "0 1 2 3 . stop".
    if (step.stop_timer) return out + " stop";
  }
  return out;
}

// Applies the attributes in order to a copy of the defaults; every attribute must be accepted, and
// a refused one fails the test with its name while the copy is still returned.
ui::SequenceSettings Layout(ui::SequenceSettings base,
                            std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> attributes) {
  for (const auto& [name, value] : attributes) EXPECT_TRUE(ui::ApplySequenceAttribute(base, name, value)) << name;
  return base;
}

// The name becomes the test's suffix through the name generator below, so it holds only letters,
// digits and underscores.
struct SequenceCase {
  const char* name;
  ui::SequenceSettings settings;
  int ticks;
  const char* expected;
};

class Sequences : public testing::TestWithParam<SequenceCase> {};

TEST_P(Sequences, PlayTheFramesInOrder) { EXPECT_EQ(Play(GetParam().settings, GetParam().ticks), GetParam().expected); }

// Label defaults play forward with span 30; button defaults play back and forth with span 60
// (checked in DefaultsDifferBetweenButtonAndLabel).
const auto kLabel = ui::SequenceLabelDefaults();
const auto kButton = ui::SequenceButtonDefaults();

// Round trips do not repeat the end frames: count 4 gives 0 1 2 3 2 1 0. Only a lowercase "false"
// ends looping, so "False" still loops. A count of 0, a non-number or a negative count shows
// nothing and stops; count 1 round trip shows 0 once then stops, while count 1 forward repeats 0.
// Without a pattern no frame shows, yet the timer keeps running.
INSTANTIATE_TEST_SUITE_P(
    Table, Sequences,
    testing::Values(
        SequenceCase{"forward_loop", Layout(kLabel, {{L"sequencebkimage", L"%d.png"}, {L"sequencecount", L"4"}}), 10,
                     "0 1 2 3 0 1 2 3 0 1"},
        SequenceCase{
            "forward_once",
            Layout(kLabel, {{L"sequencebkimage", L"%d.png"}, {L"sequencecount", L"4"}, {L"sequenceloop", L"false"}}),
            10, "0 1 2 3 . stop"},  // frame 3 stays
        SequenceCase{
            "round_trip_loop",
            Layout(kLabel, {{L"sequencebkimage", L"%d.png"}, {L"sequencecount", L"4"}, {L"sequenceround", L"true"}}),
            14, "0 1 2 3 2 1 0 1 2 3 2 1 0 1"},
        SequenceCase{"round_trip_once",
                     Layout(kLabel, {{L"sequencebkimage", L"%d.png"},
                                     {L"sequencecount", L"4"},
                                     {L"sequenceround", L"true"},
                                     {L"sequenceloop", L"false"}}),
                     14, "0 1 2 3 2 1 . stop"},  // frame 1 stays
        SequenceCase{
            "count_2_round_trip",
            Layout(kLabel, {{L"sequencebkimage", L"%d.png"}, {L"sequencecount", L"2"}, {L"sequenceround", L"1"}}), 8,
            "0 1 0 1 0 1 0 1"},
        SequenceCase{
            "False_still_loops",
            Layout(kLabel, {{L"sequencebkimage", L"%d.png"}, {L"sequencecount", L"3"}, {L"sequenceloop", L"False"}}), 8,
            "0 1 2 0 1 2 0 1"},
        SequenceCase{"button_plays_back_and_forth_by_default",
                     Layout(kButton, {{L"sequencebkimage", L"%d.png"}, {L"sequencecount", L"3"}}), 9,
                     "0 1 2 1 0 1 2 1 0"},
        SequenceCase{"count_0_shows_nothing", Layout(kLabel, {{L"sequencebkimage", L"%d.png"}}), 5, ". stop"},
        SequenceCase{"count_not_a_number",
                     Layout(kButton, {{L"sequencebkimage", L"%d.png"}, {L"sequencecount", L"many"}}), 5, ". stop"},
        SequenceCase{"negative_count", Layout(kLabel, {{L"sequencebkimage", L"%d.png"}, {L"sequencecount", L"-3"}}), 5,
                     ". stop"},
        SequenceCase{"count_1_round_trip_stays_on_frame_0",
                     Layout(kButton, {{L"sequencebkimage", L"%d.png"}, {L"sequencecount", L"1"}}), 5, "0 . stop"},
        SequenceCase{"count_1_forward", Layout(kLabel, {{L"sequencebkimage", L"%d.png"}, {L"sequencecount", L"1"}}), 4,
                     "0 0 0 0"},
        SequenceCase{"no_pattern_does_nothing", Layout(kLabel, {{L"sequencecount", L"4"}}), 3, ". . ."}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// With count 10 in round-trip mode, twelve ticks give 0..9 then 8 and 7, so the sequence is
// travelling back when the count shrinks under it.
TEST(FrameSequence, TheCounterNeverLeavesTheFramesWhenTheCountChangesWhileRunning) {
  ui::SequenceSettings settings = Layout(kButton, {{L"sequencebkimage", L"%d.png"}, {L"sequencecount", L"10"}});
  ui::FrameSequence sequence;
  for (int i = 0; i < 12; ++i) sequence.Tick(settings);  // 0..9, then 8, 7: travelling back
  ASSERT_FALSE(sequence.forward());
  // The counts include 0 and 1, the cases where the table shows the timer stopping; with count 0
  // any shown frame would fail the upper bound.
  const std::int32_t counts[] = {3, 0, 1, 5, 2};
  for (const std::int32_t count : counts) {
    settings.count = count;
    for (int i = 0; i < 50; ++i) {
      const auto step = sequence.Tick(settings);
      if (step.frame) {
        EXPECT_GE(*step.frame, 0);
        EXPECT_LT(*step.frame, count);
      }
      // After a stop the next count is tried on the same sequence object.
      if (step.stop_timer) break;
    }
  }
}

// After frames 0, 1 and 2, Restart makes the next tick show frame 0 and the one after it frame 1.
TEST(FrameSequence, RestartShowsFrameZeroNext) {
  const ui::SequenceSettings settings = Layout(kLabel, {{L"sequencebkimage", L"%d.png"}, {L"sequencecount", L"5"}});
  ui::FrameSequence sequence;
  for (int i = 0; i < 3; ++i) sequence.Tick(settings);
  sequence.Restart();
  EXPECT_EQ(sequence.Tick(settings).frame, 0);
  EXPECT_EQ(sequence.Tick(settings).frame, 1);
}

// Apart from span and round_trip, both defaults loop, do not autostart, have count 0 and no
// pattern.
TEST(SequenceAttributes, DefaultsDifferBetweenButtonAndLabel) {
  EXPECT_EQ(kButton.span, 60);
  EXPECT_TRUE(kButton.round_trip);
  EXPECT_EQ(kLabel.span, 30);
  EXPECT_FALSE(kLabel.round_trip);
  for (const auto& settings : {kButton, kLabel}) {
    EXPECT_TRUE(settings.loop);
    EXPECT_FALSE(settings.autostart);
    EXPECT_EQ(settings.count, 0);
    EXPECT_TRUE(settings.pattern.empty());
  }
}

// taken is the value ApplySequenceAttribute must return; expected is the whole settings object
// after the attribute is applied to the label defaults.
struct AttributeCase {
  const wchar_t* name;
  const wchar_t* value;
  bool taken;
  ui::SequenceSettings expected;  // from the label defaults
};

// Takes a plain function pointer, so the lambdas in the table must capture nothing.
ui::SequenceSettings With(void (*change)(ui::SequenceSettings&)) {
  ui::SequenceSettings settings = ui::SequenceLabelDefaults();
  change(settings);
  return settings;
}

class SequenceAttribute : public testing::TestWithParam<AttributeCase> {};

// Each field is compared, so a case also proves that the attribute left the other fields at the
// label defaults.
TEST_P(SequenceAttribute, IsReadByTheControlsRules) {
  ui::SequenceSettings settings = ui::SequenceLabelDefaults();
  EXPECT_EQ(ui::ApplySequenceAttribute(settings, GetParam().name, GetParam().value), GetParam().taken);
  const ui::SequenceSettings& expected = GetParam().expected;
  EXPECT_EQ(settings.pattern, expected.pattern);
  EXPECT_EQ(settings.count, expected.count);
  EXPECT_EQ(settings.span, expected.span);
  EXPECT_EQ(settings.loop, expected.loop);
  EXPECT_EQ(settings.round_trip, expected.round_trip);
  EXPECT_EQ(settings.autostart, expected.autostart);
}

// Only sequencebkimage is matched case-sensitively; the other names are accepted in any case. The
// count skips leading space and stops at the first non-digit (" 42frames" gives 42), reads "x" as
// 0 and clamps an overflow to 2147483647. Only exact "false" clears loop; sequenceround is set to
// true by any value, even "" or "no". An unknown name such as bkimage is refused and changes
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, SequenceAttribute,
    testing::Values(
        AttributeCase{L"sequencebkimage", L"a\\%.3d.png", true, With([](auto& s) { s.pattern = L"a\\%.3d.png"; })},
        AttributeCase{L"SequenceBkImage", L"a.png", false, ui::SequenceLabelDefaults()},  // case-sensitive name
        AttributeCase{L"SequenceCount", L"100", true, With([](auto& s) { s.count = 100; })},
        AttributeCase{L"sequencecount", L" 42frames", true, With([](auto& s) { s.count = 42; })},
        AttributeCase{L"sequencecount", L"x", true, With([](auto& s) { s.count = 0; })},
        AttributeCase{L"sequencecount", L"99999999999", true, With([](auto& s) { s.count = 2147483647; })},
        AttributeCase{L"SEQUENCESPAN", L"45", true, With([](auto& s) { s.span = 45; })},
        AttributeCase{L"sequenceloop", L"false", true, With([](auto& s) { s.loop = false; })},
        AttributeCase{L"sequenceloop", L"False", true, ui::SequenceLabelDefaults()},
        AttributeCase{L"sequenceloop", L"FALSE", true, ui::SequenceLabelDefaults()},
        AttributeCase{L"sequenceround", L"", true, With([](auto& s) { s.round_trip = true; })},
        AttributeCase{L"sequenceround", L"no", true, With([](auto& s) { s.round_trip = true; })},
        AttributeCase{L"AutoStart", L"true", true, With([](auto& s) { s.autostart = true; })},
        AttributeCase{L"autostart", L"false", true, ui::SequenceLabelDefaults()},
        AttributeCase{L"bkimage", L"x.png", false, ui::SequenceLabelDefaults()}));

struct PeriodCase {
  std::int32_t span;
  unsigned period;
};
class TimerPeriod : public testing::TestWithParam<PeriodCase> {};
// The period is the span with a floor of 10 ms: 9, 0 and -5 all give 10.
TEST_P(TimerPeriod, NeverShorterThanTenMilliseconds) {
  EXPECT_EQ(ui::SequenceTimerPeriod(GetParam().span), GetParam().period);
}
INSTANTIATE_TEST_SUITE_P(Table, TimerPeriod,
                         testing::Values(PeriodCase{30, 30}, PeriodCase{60, 60}, PeriodCase{10, 10}, PeriodCase{9, 10},
                                         PeriodCase{0, 10}, PeriodCase{-5, 10}));

struct NameCase {
  const wchar_t* pattern;
  std::int64_t frame;
  // nullopt: the pattern is refused and no name is made.
  std::optional<std::wstring> name;
};

class FrameName : public testing::TestWithParam<NameCase> {};

// A name is made only from a pattern with exactly one d, i or u conversion, which may carry flags,
// a width or a precision; "%%" stays a literal percent. Other conversions, two conversions, none,
// a dangling "%" or "%.3", and "%n" are refused. A result of 259 characters ("%259d") is returned,
// while one of 260 ("f%259d") is refused.
TEST_P(FrameName, FormatsOneIntegerPlaceholderOnly) {
  EXPECT_EQ(ui::FormatFrameName(GetParam().pattern, GetParam().frame), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Table, FrameName,
                         testing::Values(NameCase{L"res\\mainWnd\\installBtnAnimate\\%.3d.png", 0,
                                                  L"res\\mainWnd\\installBtnAnimate\\000.png"},
                                         NameCase{L"res\\mainWnd\\installBtnAnimate\\%.3d.png", 99,
                                                  L"res\\mainWnd\\installBtnAnimate\\099.png"},
                                         NameCase{L"f%.3d.png", 1234, L"f1234.png"}, NameCase{L"f%d.png", 7, L"f7.png"},
                                         NameCase{L"f%03d.png", 7, L"f007.png"}, NameCase{L"f%3d.png", 7, L"f  7.png"},
                                         NameCase{L"f%-3d.png", 7, L"f7  .png"}, NameCase{L"f%i.png", 12, L"f12.png"},
                                         NameCase{L"f%u.png", 12, L"f12.png"},
                                         NameCase{L"100%%_%d.png", 3, L"100%_3.png"},
                                         NameCase{L"f%+d.png", 3, L"f+3.png"}, NameCase{L"f%s.png", 1, std::nullopt},
                                         NameCase{L"f%x.png", 1, std::nullopt}, NameCase{L"f%d%d.png", 1, std::nullopt},
                                         NameCase{L"plain.png", 1, std::nullopt}, NameCase{L"f%", 1, std::nullopt},
                                         NameCase{L"f%.3", 1, std::nullopt}, NameCase{L"f%n.png", 1, std::nullopt},
                                         NameCase{L"", 1, std::nullopt},
                                         NameCase{L"f%259d", 1, std::nullopt},  // 260 characters: over the buffer
                                         NameCase{L"%259d", 1, std::wstring(258, L' ') + L"1"}));

}  // namespace
