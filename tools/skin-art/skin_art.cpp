// skin-art: draws every image of the installer's skin (res/skin/) and the window icon.
//
// Usage: skin-art OUTPUT_ROOT
//   writes OUTPUT_ROOT/skin/res/... (each image at 1x and, as name@2x.png, at 2x; the
//   progress animation at 1x only) and OUTPUT_ROOT/icon/quillmark.png.
//
// The output is committed, so that building the installer needs neither this program nor
// its fonts. Everything is drawn in logical pixels; a second pass with a Cairo scale of 2
// gives the HiDPI copy, so shapes and text stay sharp instead of being resampled.
//
// The Quillmark look: the dialogs' blue #0066FF with a lighter hover and a darker pressed
// tone, flat geometric shapes, and a quill as the mark.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr double kPi = 3.14159265358979323846;

struct Rgba {
  double r, g, b, a;
};

constexpr Rgba Hex(unsigned rgb, double alpha = 1.0) {
  return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha};
}

// Palette.
constexpr Rgba kBlue = Hex(0x0066FF);
constexpr Rgba kBlueHot = Hex(0x4992FF);
constexpr Rgba kBluePushed = Hex(0x025BE1);
constexpr Rgba kBlueDeep = Hex(0x0047C2);
constexpr Rgba kBlueMist = Hex(0xEAF2FF);
constexpr Rgba kBlueWash = Hex(0xF5F8FF);
constexpr Rgba kInk = Hex(0x14213D);
constexpr Rgba kSlate = Hex(0x5C6B82);
constexpr Rgba kLine = Hex(0xD5DCE6);
constexpr Rgba kDisabledFill = Hex(0xC9D1DC);
constexpr Rgba kDisabledSoft = Hex(0xF1F3F6);
constexpr Rgba kDisabledText = Hex(0xB4BDCA);
constexpr Rgba kWhite = Hex(0xFFFFFF);
constexpr Rgba kGreen = Hex(0x12B76A);

constexpr const char* kFontFamily = "WenQuanYi Micro Hei";

void SetColor(cairo_t* cr, Rgba c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct LayoutDeleter {
  void operator()(PangoLayout* l) const { g_object_unref(l); }
};
struct FontDeleter {
  void operator()(PangoFontDescription* f) const { pango_font_description_free(f); }
};

using Painter = std::function<void(cairo_t*)>;

struct Image {
  std::string path;  // below the skin root, with '/'
  int width;
  int height;
  Painter paint;
  bool hidpi = true;
};

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

// A stroked open path with round ends and joins: chevrons and ticks.
void Polyline(cairo_t* cr, Rgba color, double width, std::initializer_list<std::pair<double, double>> points) {
  SetColor(cr, color);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  bool first = true;
  for (const auto& [x, y] : points) {
    if (first)
      cairo_move_to(cr, x, y);
    else
      cairo_line_to(cr, x, y);
    first = false;
  }
  cairo_stroke(cr);
}

enum class Weight { kRegular, kBold };

// Draws text centred on (cx, cy); size in pixels.
void Text(cairo_t* cr, const std::string& text, double cx, double cy, double size, Rgba color,
          Weight weight = Weight::kRegular, const char* family = kFontFamily) {
  std::unique_ptr<PangoLayout, LayoutDeleter> layout(pango_cairo_create_layout(cr));
  std::unique_ptr<PangoFontDescription, FontDeleter> font(pango_font_description_new());
  pango_font_description_set_family(font.get(), family);
  pango_font_description_set_absolute_size(font.get(), size * PANGO_SCALE);
  pango_font_description_set_weight(font.get(), weight == Weight::kBold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout.get(), font.get());
  pango_layout_set_text(layout.get(), text.c_str(), -1);
  PangoRectangle ink;
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout.get(), &ink, &logical);
  SetColor(cr, color);
  cairo_move_to(cr, cx - logical.width / 2.0 - logical.x, cy - logical.height / 2.0 - logical.y);
  pango_cairo_show_layout(cr, layout.get());
}

// The quill: a feather leaning right, nib at the lower left of the unit square, drawn into
// the box (x, y, size, size).
void Quill(cairo_t* cr, double x, double y, double size, Rgba body, Rgba shaft) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, size, size);
  cairo_new_path(cr);
  cairo_move_to(cr, 0.20, 0.80);
  cairo_curve_to(cr, 0.22, 0.48, 0.48, 0.14, 0.92, 0.06);
  cairo_curve_to(cr, 0.86, 0.34, 0.70, 0.50, 0.56, 0.56);
  cairo_line_to(cr, 0.60, 0.61);  // barb notch
  cairo_curve_to(cr, 0.50, 0.68, 0.38, 0.72, 0.28, 0.73);
  cairo_close_path(cr);
  SetColor(cr, body);
  cairo_fill(cr);
  // Shaft, running on to the nib.
  cairo_move_to(cr, 0.10, 0.92);
  cairo_curve_to(cr, 0.30, 0.66, 0.52, 0.40, 0.80, 0.16);
  cairo_set_line_width(cr, 0.05);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  SetColor(cr, shaft);
  cairo_stroke(cr);
  cairo_restore(cr);
}

// The mark: a quill on a rounded square.
void Mark(cairo_t* cr, double x, double y, double size, Rgba tile, Rgba quill, Rgba shaft) {
  RoundedRect(cr, x, y, size, size, size * 0.26);
  SetColor(cr, tile);
  cairo_fill(cr);
  Quill(cr, x + size * 0.14, y + size * 0.12, size * 0.74, quill, shaft);
}

// ---- buttons --------------------------------------------------------------------------

enum class State { kNormal = 1, kHot = 2, kPushed = 3, kDisabled = 4 };

struct FilledStyle {
  Rgba fill, text;
};

FilledStyle Filled(State s) {
  switch (s) {
    case State::kNormal: return {kBlue, kWhite};
    case State::kHot: return {kBlueHot, kWhite};
    case State::kPushed: return {kBluePushed, Hex(0xFFFFFF, 0.92)};
    case State::kDisabled: return {kDisabledFill, kWhite};
  }
  return {kBlue, kWhite};
}

// A primary button: filled blue pill with its label.
Painter PrimaryButton(int w, int h, double radius, std::string label, double font_px, State s) {
  return [=](cairo_t* cr) {
    const FilledStyle style = Filled(s);
    if (s != State::kDisabled && s != State::kPushed) {  // a soft drop below raised buttons
      RoundedRect(cr, 2, 3, w - 4, h - 3, radius);
      SetColor(cr, Hex(0x0066FF, s == State::kHot ? 0.22 : 0.16));
      cairo_fill(cr);
    }
    RoundedRect(cr, 0, 0, w, h - (s == State::kPushed || s == State::kDisabled ? 0 : 2), radius);
    SetColor(cr, style.fill);
    cairo_fill(cr);
    const double dy = s == State::kPushed ? 0.5 : -1;
    Text(cr, label, w / 2.0, h / 2.0 + dy, font_px, style.text, Weight::kBold);
  };
}

// A secondary button: white with a thin outline.
Painter OutlineButton(int w, int h, std::string label, State s) {
  return [=](cairo_t* cr) {
    Rgba fill = kWhite, border = kLine, text = kSlate;
    switch (s) {
      case State::kNormal: break;
      case State::kHot:
        fill = kBlueWash;
        border = kBlueHot;
        text = kBlue;
        break;
      case State::kPushed:
        fill = kBlueMist;
        border = kBluePushed;
        text = kBluePushed;
        break;
      case State::kDisabled:
        fill = kDisabledSoft;
        border = Hex(0xE1E6ED);
        text = kDisabledText;
        break;
    }
    RoundedRect(cr, 0.5, 0.5, w - 1, h - 1, 4);
    SetColor(cr, fill);
    cairo_fill_preserve(cr);
    SetColor(cr, border);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    Text(cr, label, w / 2.0, h / 2.0, 14, text);
  };
}

// Title-bar glyphs.
enum class Glyph { kClose, kMinimise };

void DrawGlyph(cairo_t* cr, Glyph g, double cx, double cy, double half, Rgba color, double width) {
  SetColor(cr, color);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  if (g == Glyph::kClose) {
    cairo_move_to(cr, cx - half, cy - half);
    cairo_line_to(cr, cx + half, cy + half);
    cairo_move_to(cr, cx + half, cy - half);
    cairo_line_to(cr, cx - half, cy + half);
  } else {
    cairo_move_to(cr, cx - half, cy);
    cairo_line_to(cr, cx + half, cy);
  }
  cairo_stroke(cr);
}

// A round glyph button: a disc behind the glyph, by state.
struct GlyphColors {
  Rgba disc, glyph;
};

Painter GlyphButton(Glyph g, GlyphColors colors) {
  return [=](cairo_t* cr) {
    cairo_arc(cr, 12, 12, 12, 0, 2 * kPi);
    SetColor(cr, colors.disc);
    cairo_fill(cr);
    DrawGlyph(cr, g, 12, 12, g == Glyph::kClose ? 4.5 : 5, colors.glyph, 1.6);
  };
}

constexpr Rgba kNone{0, 0, 0, 0};

// On the blue header: white glyphs, a light disc when hot and a dark one when pushed.
Painter HeaderGlyphButton(Glyph g, State s) {
  switch (s) {
    case State::kHot: return GlyphButton(g, {Hex(0xFFFFFF, 0.22), kWhite});
    case State::kPushed: return GlyphButton(g, {Hex(0x001A5C, 0.30), kWhite});
    case State::kDisabled: return GlyphButton(g, {kNone, Hex(0xFFFFFF, 0.35)});
    case State::kNormal: break;
  }
  return GlyphButton(g, {kNone, Hex(0xFFFFFF, 0.88)});
}

// The dialogs' close button, on white.
Painter DialogCloseButton(State s) {
  switch (s) {
    case State::kHot: return GlyphButton(Glyph::kClose, {kBlueMist, kBlue});
    case State::kPushed: return GlyphButton(Glyph::kClose, {Hex(0xD2E2FF), kBluePushed});
    case State::kDisabled: return GlyphButton(Glyph::kClose, {kNone, kLine});
    case State::kNormal: break;
  }
  return GlyphButton(Glyph::kClose, {kNone, Hex(0x8A96A8)});
}

// "‹" back button on the blue header; the label text comes from the layout.
Painter BackButton(State s) {
  return [=](cairo_t* cr) {
    Rgba pill{0, 0, 0, 0}, glyph = Hex(0xFFFFFF, 0.9);
    switch (s) {
      case State::kNormal: break;
      case State::kHot:
        pill = Hex(0xFFFFFF, 0.18);
        glyph = kWhite;
        break;
      case State::kPushed:
        pill = Hex(0x001A5C, 0.28);
        glyph = kWhite;
        break;
      case State::kDisabled: glyph = Hex(0xFFFFFF, 0.35); break;
    }
    RoundedRect(cr, 0, 0, 64, 30, 15);
    SetColor(cr, pill);
    cairo_fill(cr);
    Polyline(cr, glyph, 2, {{19, 9.5}, {13.5, 15}, {19, 20.5}});
  };
}

// "自定义安装 ›": a quiet text link.
Painter CustomLink(State s) {
  return [=](cairo_t* cr) {
    Rgba color = kSlate;
    switch (s) {
      case State::kNormal: break;
      case State::kHot: color = kBlue; break;
      case State::kPushed: color = kBluePushed; break;
      case State::kDisabled: color = kDisabledText; break;
    }
    Text(cr, "自定义安装", 37, 9.5, 13, color);
    Polyline(cr, color, 1.4, {{76, 6}, {79.5, 9.5}, {76, 13}});
    if (s == State::kHot || s == State::kPushed) Polyline(cr, color, 1, {{5, 17.5}, {69, 17.5}});
  };
}

// Check box: 20x20, the box in the left 16 pixels; the layout stretches only the
// transparent right part (corner 18,0,1,0) so the box keeps its shape in any width.
// 1 unticked, 2 ticked, 3 unticked hot, 4 ticked hot.
Painter CheckBox(bool ticked, bool hot) {
  return [=](cairo_t* cr) {
    RoundedRect(cr, 0.5, 2.5, 15, 15, 3);
    if (ticked) {
      SetColor(cr, hot ? kBlueHot : kBlue);
      cairo_fill(cr);
      Polyline(cr, kWhite, 1.8, {{4, 10}, {7, 13}, {12, 7}});
    } else {
      SetColor(cr, hot ? kBlueWash : kWhite);
      cairo_fill_preserve(cr);
      SetColor(cr, hot ? kBlueHot : Hex(0xB7C2D2));
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
    }
  };
}

// The folder edit's frame and its "浏览" button, which sits flush at its right.
Painter EditFrame() {
  return [](cairo_t* cr) {
    RoundedRect(cr, 0.5, 0.5, 339, 35, 4);
    SetColor(cr, kWhite);
    cairo_fill_preserve(cr);
    SetColor(cr, kLine);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  };
}

Painter BrowseButton(State s) {
  return [=](cairo_t* cr) {
    Rgba fill = kBlueMist, text = kBlue, border = Hex(0xBFD6FF);
    switch (s) {
      case State::kNormal: break;
      case State::kHot:
        fill = Hex(0xDCEAFF);
        border = kBlueHot;
        break;
      case State::kPushed:
        fill = Hex(0xC7DCFF);
        text = kBluePushed;
        border = kBluePushed;
        break;
      case State::kDisabled:
        fill = kDisabledSoft;
        text = kDisabledText;
        border = Hex(0xE1E6ED);
        break;
    }
    RoundedRect(cr, 6.5, 0.5, 74, 35, 4);
    SetColor(cr, fill);
    cairo_fill_preserve(cr);
    SetColor(cr, border);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    Text(cr, "浏览", 43.5, 18, 14, text);
  };
}

// ---- page backgrounds -----------------------------------------------------------------

// The blue header with its geometric decoration; the lower edge slopes from left_y to
// right_y.
void Header(cairo_t* cr, double left_y, double right_y) {
  cairo_save(cr);
  cairo_move_to(cr, 0, 0);
  cairo_line_to(cr, 600, 0);
  cairo_line_to(cr, 600, right_y);
  cairo_line_to(cr, 0, left_y);
  cairo_close_path(cr);
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 600, right_y);
  cairo_pattern_add_color_stop_rgb(gradient, 0, kBlue.r, kBlue.g, kBlue.b);
  cairo_pattern_add_color_stop_rgb(gradient, 1, kBlueDeep.r, kBlueDeep.g, kBlueDeep.b);
  cairo_set_source(cr, gradient);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(gradient);
  cairo_clip(cr);
  // Large translucent circles and a ring: the recurring geometric motif.
  SetColor(cr, Hex(0xFFFFFF, 0.07));
  cairo_arc(cr, 540, 30, 150, 0, 2 * kPi);
  cairo_fill(cr);
  SetColor(cr, Hex(0xFFFFFF, 0.05));
  cairo_arc(cr, 470, right_y + 10, 90, 0, 2 * kPi);
  cairo_fill(cr);
  SetColor(cr, Hex(0x002A80, 0.18));
  cairo_arc(cr, 40, left_y + 20, 110, 0, 2 * kPi);
  cairo_fill(cr);
  SetColor(cr, Hex(0xFFFFFF, 0.16));
  cairo_set_line_width(cr, 1.5);
  cairo_arc(cr, 110, 40, 46, 0, 2 * kPi);
  cairo_stroke(cr);
  for (int i = 0; i < 5; ++i) {  // a short dotted rule
    cairo_arc(cr, 500 + i * 12, left_y * 0.55 + 24, 1.6, 0, 2 * kPi);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

void WhiteBody(cairo_t* cr) {
  SetColor(cr, kWhite);
  cairo_paint(cr);
}

Painter BgStart() {  // page 0: one-click install
  return [](cairo_t* cr) {
    WhiteBody(cr);
    Header(cr, 238, 206);
  };
}

Painter BgCustom() {  // page 1: custom install
  return [](cairo_t* cr) {
    WhiteBody(cr);
    Header(cr, 168, 150);
  };
}

Painter BgProgress() {  // page 2: progress
  return [](cairo_t* cr) {
    SetColor(cr, kBlueWash);
    cairo_paint(cr);
    SetColor(cr, Hex(0x0066FF, 0.05));
    cairo_arc(cr, 560, 40, 140, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_arc(cr, 30, 380, 120, 0, 2 * kPi);
    cairo_fill(cr);
    SetColor(cr, Hex(0x0066FF, 0.10));
    cairo_set_line_width(cr, 1.5);
    cairo_arc(cr, 86, 70, 34, 0, 2 * kPi);
    cairo_stroke(cr);
    SetColor(cr, kBlue);
    cairo_rectangle(cr, 0, 0, 600, 3);
    cairo_fill(cr);
  };
}

Painter BgFinished() {  // page 3: finished
  return [](cairo_t* cr) {
    WhiteBody(cr);
    Header(cr, 248, 224);
  };
}

// ---- the rest of page 0 to 3 ----------------------------------------------------------

Painter Logo() {  // white mark and word on the blue header
  return [](cairo_t* cr) {
    Mark(cr, 34, 6, 48, kWhite, kBlue, Hex(0xFFFFFF, 0.95));
    Text(cr, "Quillmark", 182, 30, 34, kWhite, Weight::kBold, "DejaVu Sans");
  };
}

Painter FooterLogo() {  // small and dark, on white
  return [](cairo_t* cr) {
    Mark(cr, 8, 2, 16, kBlue, kWhite, kBlue);
    Text(cr, "Quillmark", 63, 10, 13, kSlate, Weight::kBold, "DejaVu Sans");
  };
}

Painter Finished() {
  return [](cairo_t* cr) {
    cairo_arc(cr, 40, 40, 38, 0, 2 * kPi);
    SetColor(cr, Hex(0xFFFFFF, 0.18));
    cairo_fill(cr);
    cairo_arc(cr, 40, 40, 30, 0, 2 * kPi);
    SetColor(cr, kWhite);
    cairo_fill(cr);
    Polyline(cr, kGreen, 5, {{27, 41}, {36, 50}, {54, 31}});
  };
}

Painter TipBubble() {  // "please accept the licence first", pointing up at the button
  return [](cairo_t* cr) {
    cairo_move_to(cr, 54, 6);
    cairo_line_to(cr, 60, 0);
    cairo_line_to(cr, 66, 6);
    cairo_close_path(cr);
    SetColor(cr, kInk);
    cairo_fill(cr);
    RoundedRect(cr, 0, 6, 120, 30, 6);
    cairo_fill(cr);
    Text(cr, "请先同意用户协议", 60, 21, 12, kWhite);
  };
}

Painter ProgressTrack() {
  return [](cairo_t* cr) {
    RoundedRect(cr, 0, 0, 520, 8, 4);
    SetColor(cr, Hex(0xDCE6F5));
    cairo_fill(cr);
  };
}

Painter ProgressFill() {
  return [](cairo_t* cr) {
    RoundedRect(cr, 0, 0, 520, 8, 4);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 520, 0);
    cairo_pattern_add_color_stop_rgb(gradient, 0, kBlueHot.r, kBlueHot.g, kBlueHot.b);
    cairo_pattern_add_color_stop_rgb(gradient, 1, kBlue.r, kBlue.g, kBlue.b);
    cairo_set_source(cr, gradient);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);
  };
}

// One frame of the 100-frame progress animation (200x200, 30 ms a frame: 3 s a loop).
// Every moving part is a whole number of turns per loop, so frame 99 leads into frame 0
// without a jump.
Painter AnimationFrame(int frame) {
  return [=](cairo_t* cr) {
    const double t = frame / 100.0;
    const double cx = 100, cy = 100;
    // A soft halo that breathes once per loop.
    const double breathe = 0.5 - 0.5 * std::cos(2 * kPi * t);
    cairo_arc(cr, cx, cy, 62 + 4 * breathe, 0, 2 * kPi);
    SetColor(cr, Hex(0x0066FF, 0.06 + 0.04 * breathe));
    cairo_fill(cr);
    // Track ring and a running arc: two turns per loop, its length swelling and easing.
    cairo_set_line_width(cr, 6);
    cairo_arc(cr, cx, cy, 78, 0, 2 * kPi);
    SetColor(cr, kBlueMist);
    cairo_stroke(cr);
    const double head = -kPi / 2 + 2 * kPi * 2 * t;
    const double length = kPi * (0.55 + 0.35 * std::sin(2 * kPi * 2 * t));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_arc(cr, cx, cy, 78, head - length, head);
    SetColor(cr, kBlue);
    cairo_stroke(cr);
    // Three satellites on an outer orbit, one turn per loop the other way round.
    for (int i = 0; i < 3; ++i) {
      const double a = -2 * kPi * t + i * 2 * kPi / 3;
      cairo_arc(cr, cx + 92 * std::cos(a), cy + 92 * std::sin(a), 3.2, 0, 2 * kPi);
      SetColor(cr, Hex(0x4992FF, 0.35 + 0.2 * i));
      cairo_fill(cr);
    }
    // The quill, writing: it rocks once per loop while its ink line grows and fades.
    const double rock = std::sin(2 * kPi * t);
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, 0.10 * rock);
    Mark(cr, -30, -34, 60, kBlue, kWhite, kBlue);
    cairo_restore(cr);
    const double ink = 0.5 - 0.5 * std::cos(2 * kPi * t);
    cairo_set_line_width(cr, 2.5);
    cairo_move_to(cr, cx - 24, cy + 40);
    cairo_line_to(cr, cx - 24 + 48 * ink, cy + 40);
    SetColor(cr, Hex(0x0066FF, 0.25 + 0.5 * ink));
    cairo_stroke(cr);
  };
}

Painter Icon() {
  return [](cairo_t* cr) { Mark(cr, 8, 8, 112, kBlue, kWhite, kBlue); };
}

// ---- output ---------------------------------------------------------------------------

bool Render(const Image& image, const fs::path& file, int scale) {
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width * scale, image.height * scale));
  std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
  cairo_scale(cr.get(), scale, scale);
  image.paint(cr.get());
  cairo_surface_flush(surface.get());
  fs::create_directories(file.parent_path());
  if (cairo_surface_write_to_png(surface.get(), file.c_str()) != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "skin-art: cannot write %s\n", file.c_str());
    return false;
  }
  return true;
}

std::vector<Image> Catalogue() {
  std::vector<Image> images;
  auto add = [&](std::string path, int w, int h, Painter p, bool hidpi = true) {
    images.push_back({std::move(path), w, h, std::move(p), hidpi});
  };
  const State states[] = {State::kNormal, State::kHot, State::kPushed, State::kDisabled};
  for (State s : states) {
    const std::string n = std::to_string(static_cast<int>(s));
    add("res/common/closebtn" + n + ".png", 24, 24, HeaderGlyphButton(Glyph::kClose, s));
    add("res/common/minbtn" + n + ".png", 24, 24, HeaderGlyphButton(Glyph::kMinimise, s));
    add("res/common/closebtnM_" + n + ".png", 24, 24, DialogCloseButton(s));
    add("res/mainWnd/backBtn" + n + ".png", 64, 30, BackButton(s));
    add("res/mainWnd/installBtn" + n + ".png", 200, 46, PrimaryButton(200, 46, 23, "立即安装", 18, s));
    add("res/mainWnd/openProduceBtn" + n + ".png", 200, 46, PrimaryButton(200, 46, 23, "立即体验", 18, s));
    add("res/mainWnd/customeBtn" + n + ".png", 87, 19, CustomLink(s));
    add("res/mainWnd/installDirEdit" + n + ".png", 81, 36, BrowseButton(s));
    add("res/TipWnd/okBtn" + n + ".png", 76, 32, PrimaryButton(76, 32, 4, "确定", 14, s));
    add("res/TipWnd/cancelBtn" + n + ".png", 76, 32, OutlineButton(76, 32, "取消", s));
    add("res/MessageBoxWnd/againBtn" + n + ".png", 76, 32, PrimaryButton(76, 32, 4, "重试", 14, s));
    add("res/MessageBoxWnd/cancelBtn" + n + ".png", 76, 32, OutlineButton(76, 32, "取消", s));
    if (s != State::kDisabled) {
      add("res/MessageBoxWnd/coverBtn" + n + ".png", 120, 32, PrimaryButton(120, 32, 4, "立即更新", 14, s));
      add("res/MessageBoxWnd/openBtn" + n + ".png", 76, 32, OutlineButton(76, 32, "打开", s));
    }
  }
  add("res/mainWnd/cb1.png", 20, 20, CheckBox(false, false));
  add("res/mainWnd/cb2.png", 20, 20, CheckBox(true, false));
  add("res/mainWnd/cb3.png", 20, 20, CheckBox(false, true));
  add("res/mainWnd/cb4.png", 20, 20, CheckBox(true, true));
  add("res/mainWnd/bg1.png", 600, 400, BgStart());
  add("res/mainWnd/bg2.png", 600, 400, BgCustom());
  add("res/mainWnd/bg3.png", 600, 400, BgProgress());
  add("res/mainWnd/bg4.png", 600, 400, BgFinished());
  add("res/mainWnd/installDirEdit.png", 340, 36, EditFrame());
  add("res/mainWnd/installPrg1.png", 520, 8, ProgressTrack());
  add("res/mainWnd/installPrg2.png", 520, 8, ProgressFill());
  add("res/mainWnd/logo.png", 300, 60, Logo());
  add("res/mainWnd/logo3.png", 110, 20, FooterLogo());
  add("res/mainWnd/finished.png", 80, 80, Finished());
  add("res/mainWnd/tipLbl.png", 120, 36, TipBubble());
  for (int frame = 0; frame < 100; ++frame) {
    char name[64];
    std::snprintf(name, sizeof name, "res/mainWnd/installBtnAnimate/%03d.png", frame);
    add(name, 200, 200, AnimationFrame(frame), /*hidpi=*/false);
  }
  return images;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: skin-art OUTPUT_ROOT\n");
    return 2;
  }
  const fs::path root = argv[1];
  int written = 0;
  for (const Image& image : Catalogue()) {
    const fs::path one = root / "skin" / image.path;
    if (!Render(image, one, 1)) return 1;
    ++written;
    if (image.hidpi) {
      fs::path two = one;
      two.replace_filename(one.stem().string() + "@2x.png");
      if (!Render(image, two, 2)) return 1;
      ++written;
    }
  }
  const Image icon{"quillmark.png", 128, 128, Icon(), false};
  if (!Render(icon, root / "icon" / "quillmark.png", 1)) return 1;
  std::printf("skin-art: %d skin images and the icon written below %s\n", written, root.c_str());
  return 0;
}
