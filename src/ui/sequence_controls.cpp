#include "src/ui/sequence_controls.h"

#include <utility>

#include "skinui/core/paint_manager.h"

namespace SkinUI {
namespace {

bool SameClass(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

void SequencePlayer::StartTimer(CControl& control) const {
  control.SetTimer(ui::kSequenceTimerId, ui::SequenceTimerPeriod(settings_.span));
}

void SequencePlayer::Start(CControl& control) {
  sequence_.Restart();
  StartTimer(control);
}

void SequencePlayer::Tick(CControl& control) {
  const ui::FrameSequence::Step step = sequence_.Tick(settings_);
  if (step.frame) {
    // A pattern that does not name a frame leaves the last frame shown.
    if (const std::optional<std::wstring> name = ui::FormatFrameName(settings_.pattern, *step.frame)) {
      control.SetBkImage(*name);
    }
  }
  if (step.stop_timer) control.KillTimer(ui::kSequenceTimerId);
}

// ---- CSequenceButton --------------------------------------------------------------------

CSequenceButton::CSequenceButton() : player_(ui::SequenceButtonDefaults()) {}

CControl* CSequenceButton::GetInterface(std::wstring_view name) {
  return name == L"SequenceButton" ? this : CButton::GetInterface(name);
}

void CSequenceButton::SetAttribute(std::string_view name, std::string_view value) {
  if (!ui::ApplySequenceAttribute(player_.settings(), Widen(name), Widen(value))) CButton::SetAttribute(name, value);
}

void CSequenceButton::DoInit() {
  CButton::DoInit();
  if (player_.settings().autostart) player_.StartTimer(*this);
}

void CSequenceButton::DoEvent(TEvent& event) {
  CButton::DoEvent(event);
  if (event.type == EventType::kTimer && GetManager()) player_.Tick(*this);
}

void CSequenceButton::SetSequenceBkImage(std::wstring pattern) { player_.settings().pattern = std::move(pattern); }
const std::wstring& CSequenceButton::GetSequenceBkImage() const { return player_.settings().pattern; }
void CSequenceButton::SetSequenceCount(int count) { player_.settings().count = count; }
int CSequenceButton::GetSequenceCount() const { return player_.settings().count; }
void CSequenceButton::SetSequenceSpan(int span_ms) { player_.settings().span = span_ms; }
int CSequenceButton::GetSequenceSpan() const { return player_.settings().span; }

// ---- CSequenceLabel ---------------------------------------------------------------------

CSequenceLabel::CSequenceLabel() : player_(ui::SequenceLabelDefaults()) {}

CControl* CSequenceLabel::GetInterface(std::wstring_view name) {
  return name == L"SequenceLabel" ? this : CLabel::GetInterface(name);
}

void CSequenceLabel::SetAttribute(std::string_view name, std::string_view value) {
  if (!ui::ApplySequenceAttribute(player_.settings(), Widen(name), Widen(value))) CLabel::SetAttribute(name, value);
}

void CSequenceLabel::DoInit() {
  CLabel::DoInit();
  if (player_.settings().autostart) player_.StartTimer(*this);
}

void CSequenceLabel::DoEvent(TEvent& event) {
  CLabel::DoEvent(event);
  if (event.type == EventType::kTimer && GetManager()) player_.Tick(*this);
}

void CSequenceLabel::Start() {
  if (GetManager()) player_.Start(*this);
}

void CSequenceLabel::SetSequenceBkImage(std::wstring pattern) { player_.settings().pattern = std::move(pattern); }
const std::wstring& CSequenceLabel::GetSequenceBkImage() const { return player_.settings().pattern; }
void CSequenceLabel::SetSequenceCount(int count) { player_.settings().count = count; }
int CSequenceLabel::GetSequenceCount() const { return player_.settings().count; }
void CSequenceLabel::SetSequenceSpan(int span_ms) { player_.settings().span = span_ms; }
int CSequenceLabel::GetSequenceSpan() const { return player_.settings().span; }

// ---- factory ----------------------------------------------------------------------------

std::unique_ptr<CControl> CreateSequenceControl(std::wstring_view class_name) {
  if (SameClass(class_name, L"SequenceButton")) return std::make_unique<CSequenceButton>();
  if (SameClass(class_name, L"SequenceLabel")) return std::make_unique<CSequenceLabel>();
  return nullptr;
}

}  // namespace SkinUI
