/*
 * Implements both sequence controls through one template, explicitly instantiated for CButton and
 * CLabel. Attributes go to ApplySequenceAttribute first and fall back to the base class. DoInit
 * starts the timer when autostart is set. On each timer event, after the base has handled it,
 * FrameSequence gives the next step: that frame's file becomes the background image, and the timer
 * is killed when the step says so. CreateSequenceControl maps layout class names to new instances.
 */
#include "src/ui/sequence_controls.h"

#include <optional>
#include <utility>

namespace SkinUI {
namespace {

// Only ASCII A–Z are folded; strings of different lengths fail before any comparison.
bool SameClass(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

template <typename Base>
void SequenceControl<Base>::SetAttribute(std::string_view name, std::string_view value) {
  // ApplySequenceAttribute returns false for names it does not own, so the base class still
  // receives its own attributes.
  if (!ui::ApplySequenceAttribute(settings_, Widen(name), Widen(value))) Base::SetAttribute(name, value);
}

template <typename Base>
void SequenceControl<Base>::DoInit() {
  Base::DoInit();
  // false keeps the sequence's current position instead of rewinding to frame 0.
  if (settings_.autostart) StartSequence(false);
}

template <typename Base>
void SequenceControl<Base>::StartSequence(bool from_start) {
  if (from_start) sequence_.Restart();
  // SetTimer with the same id restarts the period, so a repeated start does not add a second
  // timer.
  this->SetTimer(ui::kSequenceTimerId, ui::SequenceTimerPeriod(settings_.span));
}

template <typename Base>
void SequenceControl<Base>::DoEvent(TEvent& event) {
  Base::DoEvent(event);
  // The timer id is not checked, so every timer event advances the sequence; controls without a
  // manager ignore them.
  if (event.type != EventType::kTimer || !this->GetManager()) return;
  const ui::FrameSequence::Step step = sequence_.Tick(settings_);
  if (step.frame) {
    // A pattern that does not name a frame leaves the last frame shown.
    if (const std::optional<std::wstring> name = ui::FormatFrameName(settings_.pattern, *step.frame)) {
      this->SetBkImage(*name);
    }
  }
  if (step.stop_timer) this->KillTimer(ui::kSequenceTimerId);
}

// The member definitions live only in this file; the header's extern template declarations make
// other files use these instantiations.
template class SequenceControl<CButton>;
template class SequenceControl<CLabel>;

CSequenceButton::CSequenceButton() : SequenceControl(ui::SequenceButtonDefaults()) {}

CControl* CSequenceButton::GetInterface(std::wstring_view name) {
  return name == L"SequenceButton" ? this : CButton::GetInterface(name);
}

CSequenceLabel::CSequenceLabel() : SequenceControl(ui::SequenceLabelDefaults()) {}

CControl* CSequenceLabel::GetInterface(std::wstring_view name) {
  return name == L"SequenceLabel" ? this : CLabel::GetInterface(name);
}

void CSequenceLabel::Start() {
  // Without a manager there is no window to own the timer, so the call does nothing.
  if (GetManager()) StartSequence(true);
}

// ---- factory ----------------------------------------------------------------------------

std::unique_ptr<CControl> CreateSequenceControl(std::wstring_view class_name) {
  if (SameClass(class_name, L"SequenceButton")) return std::make_unique<CSequenceButton>();
  if (SameClass(class_name, L"SequenceLabel")) return std::make_unique<CSequenceLabel>();
  return nullptr;
}

}  // namespace SkinUI
