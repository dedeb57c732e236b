// The frame sequence behind the image-sequence controls (CSequenceButton and
// CSequenceLabel): which numbered image to show on each tick of the control's animation
// timer, and when the timer stops. The controls keep the settings, feed every timer tick
// to FrameSequence::Tick and make the named frame their background image.
//
// Travel: forward 0, 1, ..., count-1, then either back to 0 (loop), or, with round trip,
// back down count-2, ..., 0 and forward again, each end frame shown once per turn.
// Without loop the run ends on the tick after the last frame of its first pass (forward:
// count-1 stays; round trip: frame 1 stays).
//
// Layouts that would make the frame number run away are played soundly: count 0 (or
// negative) shows nothing and stops the timer; count 1 with round trip shows frame 0
// still; a count lowered while running brings the frame back into range. Only frames
// 0 to count-1 are ever named.
//
// Threads: UI thread (an object belongs to its control).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ui {

// The animation timer of both controls.
inline constexpr unsigned kSequenceTimerId = 2100;

struct SequenceSettings {
  std::wstring pattern;     // "sequencebkimage": printf-style, one integer placeholder
  std::int32_t count = 0;   // "sequencecount"
  std::int32_t span = 30;   // "sequencespan", milliseconds per frame
  bool loop = true;         // "sequenceloop"
  bool round_trip = false;  // "sequenceround"
  bool autostart = false;   // "autostart": start the timer when the control joins a window
};

// The defaults differ: a SequenceButton plays back and forth every 60 ms, a
// SequenceLabel forward every 30 ms.
SequenceSettings SequenceButtonDefaults();
SequenceSettings SequenceLabelDefaults();

// Applies one layout attribute. "sequencebkimage" is matched case-sensitively, the other
// five names without regard to case. Numbers follow the standard string-to-integer rule
// (a non-number is 0); a switch is false exactly when its value is "false" (so "False"
// and "" mean true). Returns false for any other name, which the caller passes on to
// its base class.
bool ApplySequenceAttribute(SequenceSettings& settings, std::wstring_view name, std::wstring_view value);

// The timer period for a span: the span, raised to 10 ms as the window system raises
// shorter timer periods (a span of 0 or a non-number would otherwise spin).
unsigned SequenceTimerPeriod(std::int32_t span);

// The file of frame `frame`: the pattern with its one integer conversion (%d, %i or %u
// with optional flags "-+ 0#", width and precision, e.g. "%.3d") filled in, "%%" as a
// literal percent. nullopt for a pattern with no or more than one conversion or any
// other conversion (so "%s" never reaches a formatter), or a result of 260 characters
// or more (the controls' name buffer).
std::optional<std::wstring> FormatFrameName(std::wstring_view pattern, std::int64_t frame);

class FrameSequence {
 public:
  struct Step {
    std::optional<std::int32_t> frame;  // the frame to show now, if any
    bool stop_timer = false;            // kill timer kSequenceTimerId
    bool operator==(const Step&) const = default;
  };

  // One tick of the animation timer with the control's current settings.
  Step Tick(const SequenceSettings& settings);

  // Start (CSequenceLabel): the next tick shows frame 0 again.
  void Restart() { index_ = 0; }

  bool forward() const { return forward_; }

 private:
  bool forward_ = true;
  std::int64_t index_ = 0;  // the next frame
};

}  // namespace ui
