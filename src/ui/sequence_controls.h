// The image-sequence controls: CSequenceButton (a CButton) and CSequenceLabel (a CLabel)
// play a numbered series of skin images as an animation by making each frame in turn
// their background image. Layouts create them as "SequenceButton" and "SequenceLabel"
// through the window's control factory (CreateSequenceControl below).
//
// Attributes (besides their base class's):
//   sequencebkimage  the frame file pattern with one integer placeholder, e.g.
//                    "res\mainWnd\installBtnAnimate\%.3d.png" (frame 0 is 000.png)
//   sequencecount    number of frames                     (default 0)
//   sequencespan     milliseconds per frame               (button 60, label 30)
//   sequenceloop     start over after the last frame      (default true)
//   sequenceround    travel back and forth                (button true, label false)
//   autostart        start when the control joins a window (default false)
// Numbers: a non-number is 0. Switches: false exactly when the value is "false"
// ("False" and "" mean true). The layout reader hands names over in lower case, so
// "sequencebkimage" is matched in any case like the rest.
//
// Animation: timer ui::kSequenceTimerId (2100) on the control with the span as its
// period (at least 10 ms). Every timer event the control receives (whatever its id) goes
// to the base class first and then advances the frame sequence of
// src/ui/frame_sequence.h: the frame's file becomes the background image and the
// control repaints; a run without loop kills timer 2100 itself when it ends. Count 0
// shows no animation (the timer stops on its first tick), count 1 with round trip shows
// frame 0 still, and only frames 0 to count-1 are ever named. A frame missing from the
// skin is simply not drawn; the run goes on. Stopping from outside is KillTimer(2100).
//
// Changing the pattern or count while running takes effect on the next tick, the span on
// the next start.
//
// Threads: UI thread, like every control.
#pragma once

#include <memory>
#include <utility>
#include <string>
#include <string_view>

#include "skinui/controls/controls.h"
#include "src/ui/frame_sequence.h"

namespace SkinUI {

// What both controls add to their toolkit base class (CButton or CLabel): the settings,
// the attribute setter, autostart on joining a window and the frame on every timer event.
template <typename Base>
class SequenceControl : public Base {
 public:
  void SetAttribute(std::string_view name, std::string_view value) override;
  void DoInit() override;
  void DoEvent(TEvent& event) override;

  virtual void SetSequenceBkImage(std::wstring pattern) { settings_.pattern = std::move(pattern); }
  virtual const std::wstring& GetSequenceBkImage() const { return settings_.pattern; }
  virtual void SetSequenceCount(int count) { settings_.count = count; }
  virtual int GetSequenceCount() const { return settings_.count; }
  virtual void SetSequenceSpan(int span_ms) { settings_.span = span_ms; }
  virtual int GetSequenceSpan() const { return settings_.span; }

  const ui::SequenceSettings& GetSequenceSettings() const { return settings_; }

 protected:
  explicit SequenceControl(ui::SequenceSettings defaults) : settings_(std::move(defaults)) {}
  // Timer 2100 with the span as period, (re)started; from frame 0 with `from_start`.
  void StartSequence(bool from_start);

 private:
  ui::SequenceSettings settings_;
  ui::FrameSequence sequence_;
};

extern template class SequenceControl<CButton>;
extern template class SequenceControl<CLabel>;

class CSequenceButton : public SequenceControl<CButton> {
 public:
  CSequenceButton();
  std::wstring GetClass() const override { return L"SequenceButton"; }
  CControl* GetInterface(std::wstring_view name) override;
};

class CSequenceLabel : public SequenceControl<CLabel> {
 public:
  CSequenceLabel();
  std::wstring GetClass() const override { return L"SequenceLabel"; }
  CControl* GetInterface(std::wstring_view name) override;
  // Plays from frame 0: restarts timer 2100 (the main window calls it when it shows the
  // page). Needs the control to be in a window; does nothing otherwise.
  void Start();
};

// The control factory of the installer's own classes: a new CSequenceButton for
// "SequenceButton", a CSequenceLabel for "SequenceLabel" (names compared without regard
// to ASCII case, as the toolkit's class registry compares its own), null for any other
// name. A window's
// IControlFactory::CreateControl calls it.
std::unique_ptr<CControl> CreateSequenceControl(std::wstring_view class_name);

}  // namespace SkinUI
