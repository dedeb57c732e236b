/*
 * Holds a window's drop-shadow settings and paints them. Each setter clamps its value, then
 * Changed passes the shadow again to the attached window's paint manager through SetShadow.
 * Margins reports how wide a band the shadow needs around the content. Paint draws either the
 * nine-slice image or, without one, rings of fading colour.
 */
#include "skinui/core/window_shadow.h"

#include <algorithm>
#include <cmath>

#include "skinui/core/native_window.h"

namespace SkinUI {

CWindowShadow::~CWindowShadow() {
  if (window_) window_->GetPaintManager().SetShadow(nullptr);
}

bool CWindowShadow::Initialize(void*) { return true; }

bool CWindowShadow::Create(CNativeWindow* window) {
  // Moving to another window first detaches from the old one, so the old paint manager keeps no
  // pointer to this shadow.
  if (window_ && window_ != window) window_->GetPaintManager().SetShadow(nullptr);
  window_ = window;
  if (window_) window_->GetPaintManager().SetShadow(this);
  return window_ != nullptr;
}

void CWindowShadow::Changed() {
  if (window_) window_->GetPaintManager().SetShadow(this);
}

void CWindowShadow::SetImage(std::wstring_view file, const Edges& corner, const Edges& hole) {
  if (file.empty()) {
    image_.reset();
  } else {
    ImageDesc desc;
    desc.file = Narrow(file);
    desc.corner = corner;
    desc.hole = true;
    image_ = desc;
  }
  hole_ = hole;
  Changed();
}

void CWindowShadow::SetSize(int size) {
  size_ = std::clamp(size, 0, 64);
  Changed();
}
void CWindowShadow::SetSharpness(int sharpness) {
  sharpness_ = std::clamp(sharpness, 0, 100);
  Changed();
}
void CWindowShadow::SetDarkness(int darkness) {
  darkness_ = std::clamp(darkness, 0, 255);
  Changed();
}
void CWindowShadow::SetPosition(int x, int y) {
  offset_x_ = std::clamp(x, -64, 64);
  offset_y_ = std::clamp(y, -64, 64);
  Changed();
}
void CWindowShadow::SetColor(Color color) {
  color_ = color;
  Changed();
}

Edges CWindowShadow::Margins() const {
  if (image_) return hole_;
  if (size_ <= 0) return {};
  // The offset shifts the band: size 10 with offset_x 3 gives left 7 and right 13, and no side
  // goes below 0.
  return {std::max(0, size_ - offset_x_), std::max(0, size_ - offset_y_), std::max(0, size_ + offset_x_),
          std::max(0, size_ + offset_y_)};
}

void CWindowShadow::Paint(cairo_t* cr, const Rect& content, Size round) const {
  if (image_) {
    // The image is decoded through the window's paint manager, so nothing is drawn before Create.
    if (!window_) return;
    std::shared_ptr<const Image> image = window_->GetPaintManager().GetImage(*image_);
    Rect outer{content.left - hole_.left, content.top - hole_.top, content.right + hole_.right,
               content.bottom + hole_.bottom};
    DrawImage(cr, image.get(), *image_, outer);
    return;
  }
  if (size_ <= 0) return;
  // Rings from the content outwards; each ring is as opaque as the falloff says at its
  // distance. The content covers the inside, so only the band shows.
  double alpha = ((color_ >> 24) & 0xFF) / 255.0 * (1.0 + darkness_ / 10.0);
  // With colour alpha 0xFF and darkness 20: 1.0 × (1 + 2) = 3.0, clamped to 1.0.
  alpha = std::min(alpha, 1.0);
  // Sharpness 5 (the default) gives power 1, a linear fade; the exponent is never below 0.5.
  double power = std::max(0.5, sharpness_ / 5.0);
  Rect base = content.Offset(offset_x_, offset_y_);
  cairo_save(cr);
  // Even-odd filling of the outer and inner paths fills only the one-pixel ring between them.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  for (int d = 1; d <= size_; ++d) {
    // With size 4 and power 1, ring 1 gets 4/5 = 0.8 of alpha and ring 4 gets 1/5 = 0.2.
    double strength = std::pow(static_cast<double>(size_ - d + 1) / (size_ + 1), power);
    Rect outer{base.left - d, base.top - d, base.right + d, base.bottom + d};
    Rect inner{base.left - d + 1, base.top - d + 1, base.right + d - 1, base.bottom + d - 1};
    cairo_new_path(cr);
    RoundRectPath(cr, outer, round.cx + d, round.cy + d);
    RoundRectPath(cr, inner, round.cx + d - 1, round.cy + d - 1);
    cairo_set_source_rgba(cr, ((color_ >> 16) & 0xFF) / 255.0, ((color_ >> 8) & 0xFF) / 255.0, (color_ & 0xFF) / 255.0,
                          alpha * strength);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

}  // namespace SkinUI
