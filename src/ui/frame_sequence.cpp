/*
 * Turns image-sequence layout attributes into SequenceSettings, builds each frame's file name from
 * a printf-like pattern and steps through frames on each timer tick. FormatFrameName does its own
 * formatting of a single integer conversion, with width and precision capped at the name buffer
 * size, instead of passing the pattern to a real formatter. FrameSequence keeps only the direction
 * and the next index. Tick reads the settings afresh on every call, so layout changes take effect
 * on the next tick.
 */
#include "src/ui/frame_sequence.h"

#include <algorithm>

#include "src/ui/number_text.h"

namespace ui {
namespace {

bool EqualsIgnoringCase(std::wstring_view a, std::wstring_view b) {
  return std::ranges::equal(a, b, [](wchar_t x, wchar_t y) {
    // Only ASCII A to Z are folded (+32). Every other character must match exactly.
    auto lower = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

constexpr std::size_t kNameBuffer = 260;

}  // namespace

SequenceSettings SequenceButtonDefaults() {
  SequenceSettings settings;
  settings.span = 60;
  settings.round_trip = true;
  return settings;
}

SequenceSettings SequenceLabelDefaults() {
  SequenceSettings settings;
  settings.span = 30;
  settings.round_trip = false;
  return settings;
}

bool ApplySequenceAttribute(SequenceSettings& settings, std::wstring_view name, std::wstring_view value) {
  // Only the exact value "false" turns a switch off.
  const bool on = value != L"false";
  // This name is compared case-sensitively, unlike the five below.
  if (name == L"sequencebkimage") {
    settings.pattern = value;
  } else if (EqualsIgnoringCase(name, L"sequencecount")) {
    settings.count = DecimalOrZero(value);
  } else if (EqualsIgnoringCase(name, L"sequencespan")) {
    settings.span = DecimalOrZero(value);
  } else if (EqualsIgnoringCase(name, L"sequenceloop")) {
    settings.loop = on;
  } else if (EqualsIgnoringCase(name, L"sequenceround")) {
    settings.round_trip = on;
  } else if (EqualsIgnoringCase(name, L"autostart")) {
    settings.autostart = on;
  } else {
    return false;
  }
  return true;
}

// For example, a span of 0 or -5 gives 10, and a span of 60 gives 60.
unsigned SequenceTimerPeriod(std::int32_t span) { return static_cast<unsigned>(std::max<std::int32_t>(span, 10)); }

std::optional<std::wstring> FormatFrameName(std::wstring_view pattern, std::int64_t frame) {
  std::wstring name;
  bool converted = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != L'%') {
      name += pattern[i];
      continue;
    }
    // Skips the '%'. A pattern ending in a lone '%' runs i to the end, which the check below turns
    // into nullopt.
    if (++i < pattern.size() && pattern[i] == L'%') {
      name += L'%';
      continue;
    }
    if (converted) return std::nullopt;
    bool left = false, zero = false, plus = false, space = false;
    // '#' is accepted but has no effect on the output.
    for (; i < pattern.size() && std::wstring_view(L"-+ 0#").find(pattern[i]) != std::wstring_view::npos; ++i) {
      left |= pattern[i] == L'-';
      zero |= pattern[i] == L'0';
      plus |= pattern[i] == L'+';
      space |= pattern[i] == L' ';
    }
    std::size_t width = 0, precision = 0;
    bool has_precision = false;
    for (; i < pattern.size() && pattern[i] >= L'0' && pattern[i] <= L'9'; ++i) {
      // The cap keeps a long run of digits from overflowing. Any width that reaches 260 makes the
      // result too long, so it is rejected below.
      width = std::min<std::size_t>(width * 10 + static_cast<std::size_t>(pattern[i] - L'0'), kNameBuffer);
    }
    if (i < pattern.size() && pattern[i] == L'.') {
      has_precision = true;
      for (++i; i < pattern.size() && pattern[i] >= L'0' && pattern[i] <= L'9'; ++i) {
        precision = std::min<std::size_t>(precision * 10 + static_cast<std::size_t>(pattern[i] - L'0'), kNameBuffer);
      }
    }
    if (i >= pattern.size() || (pattern[i] != L'd' && pattern[i] != L'i' && pattern[i] != L'u')) return std::nullopt;
    // For example, "img%.3d.png" with frame 7: digits "7" are padded to precision 3 as "007",
    // giving "img007.png".
    std::wstring digits = std::to_wstring(frame < 0 ? -frame : frame);
    if (digits.size() < precision) digits.insert(0, precision - digits.size(), L'0');
    if (frame < 0)
      digits.insert(0, 1, L'-');
    else if (plus)
      digits.insert(0, 1, L'+');
    else if (space)
      digits.insert(0, 1, L' ');
    if (digits.size() < width) {
      if (left) {
        digits.append(width - digits.size(), L' ');
      } else if (zero && !has_precision) {
        const std::size_t sign = (digits[0] >= L'0' && digits[0] <= L'9') ? 0 : 1;
        digits.insert(sign, width - digits.size(), L'0');
      } else {
        digits.insert(0, width - digits.size(), L' ');
      }
    }
    name += digits;
    converted = true;
  }
  // A pattern with no conversion, or a name that does not fit the 260-character buffer, is
  // rejected.
  if (!converted || name.size() >= kNameBuffer) return std::nullopt;
  return name;
}

FrameSequence::Step FrameSequence::Tick(const SequenceSettings& settings) {
  // With no pattern, Tick neither shows a frame nor stops the timer.
  if (settings.pattern.empty()) return {};
  const std::int64_t count = settings.count;
  if (count <= 0) return {std::nullopt, true};  // nothing to play

  // Trace with count 3 and round trip: 0, 1, 2, then index 3 turns the run back to 1, then 0, then
  // forward again. This branch also catches a count lowered while travelling forward.
  if (forward_ && index_ > count - 1) {  // passed the last frame
    if (settings.round_trip) {
      if (count < 2) return {std::nullopt, true};  // a single frame: it stays
      forward_ = false;
      index_ = count - 2;
    } else {
      index_ = 0;
      if (!settings.loop) return {std::nullopt, true};
    }
  } else if (!forward_ && index_ > count - 1) {
    index_ = count - 1;  // the count was lowered while travelling back
  }
  // Without loop the run stops here. After a round trip, frame 1 stays on screen.
  if (!forward_ && index_ == 0) {  // back at the first frame
    if (settings.round_trip) forward_ = true;
    index_ = 0;
    if (!settings.loop) return {std::nullopt, true};
  }

  const std::int64_t frame = index_;
  index_ += forward_ ? 1 : -1;
  // frame lies between 0 and count-1, so it fits the int32 result.
  return {static_cast<std::int32_t>(frame), false};
}

}  // namespace ui
