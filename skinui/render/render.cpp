/*
 * Draws shapes, text and images onto cairo contexts, and decodes and caches skin PNGs. Text goes
 * through ConfigureLayout, which turns a FontSpec and the Windows-style format bits into Pango
 * layout settings shared by drawing, measuring and caret placement. Measuring uses one
 * process-wide Pango context instead of a drawing surface. Images come from ImageCache::Get, which
 * reads entries from a SkinSource and decodes them with DecodePng into ARGB32 surfaces carrying a
 * device scale; DrawImage then paints them whole or as nine slices through DrawPart.
 * EnsureFontFallback must run before fonts resolve, so each text path reaches it first.
 */
#include "skinui/render/render.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace SkinUI {

// Empty overlaps collapse to a default Rect instead of keeping inverted coordinates.
Rect Rect::Intersect(const Rect& other) const {
  Rect result{std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
              std::min(bottom, other.bottom)};
  if (result.IsEmpty()) return {};
  return result;
}

Rect Rect::Union(const Rect& other) const {
  // An empty operand is ignored, so unioning onto a default Rect starts a bounding box.
  if (IsEmpty()) return other;
  if (other.IsEmpty()) return *this;
  return {std::min(left, other.left), std::min(top, other.top), std::max(right, other.right),
          std::max(bottom, other.bottom)};
}

namespace {

void SetColor(cairo_t* cr, Color color) {
  // Color is read as 0xAARRGGBB; e.g. 0x80FF0000 gives red at alpha 128/255.
  cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0,
                        ((color >> 24) & 0xFF) / 255.0);
}

// Owners of the Pango and GLib objects used while drawing text.
struct LayoutOwner {
  PangoLayout* layout = nullptr;
  ~LayoutOwner() {
    if (layout) g_object_unref(layout);
  }
};
struct FontDescriptionOwner {
  PangoFontDescription* description = nullptr;
  ~FontDescriptionOwner() {
    if (description) pango_font_description_free(description);
  }
};

// One Pango context for measuring, kept for the process (fonts resolve once).
PangoContext* MeasureContext() {
  // Created on first use and never freed; the fallback aliases are loaded before the context
  // exists, so its fonts resolve through them.
  static PangoContext* context = [] {
    EnsureFontFallback();
    PangoFontMap* map = pango_cairo_font_map_get_default();
    return pango_font_map_create_context(map);
  }();
  return context;
}

void ConfigureLayout(PangoLayout* layout, std::string_view text, const FontSpec& font, unsigned format, int width) {
  // Built fresh on each call and freed on return by its owner; the size is absolute in Pango units
  // and at least 1 pixel, so a size of 0 or less renders at 1 px.
  FontDescriptionOwner description{pango_font_description_new()};
  pango_font_description_set_family(description.description, font.face.c_str());
  pango_font_description_set_absolute_size(description.description, std::max(1, font.size_px) * PANGO_SCALE);
  pango_font_description_set_weight(description.description, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(description.description, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout, description.description);
  // Windows texts break lines with "\r\n"; Pango would count "\r" as a break of its own.
  std::string clean;
  clean.reserve(text.size());
  // Only a "\r" directly followed by "\n" is dropped, and a lone "\r" stays; e.g. "a\r\nb" becomes
  // "a\nb".
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    clean.push_back(text[i]);
  }
  pango_layout_set_text(layout, clean.c_str(), static_cast<int>(clean.size()));
  if (font.underline) {
    // A single underline attribute with its default range, so the whole text is underlined.
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
  }
  bool single = (format & text_format::kSingleLine) != 0;
  // In single-paragraph mode newlines do not break lines.
  pango_layout_set_single_paragraph_mode(layout, single);
  // A width of 0 or less leaves the layout unbounded. With kEndEllipsis the width stays so Pango
  // can end the line with an ellipsis; with kWordBreak it stays so text wraps at words, or at
  // characters for a word that is too long.
  if (width > 0) {
    pango_layout_set_width(layout, width * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    if (format & text_format::kEndEllipsis) pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    if (!(format & text_format::kWordBreak) && !(format & text_format::kEndEllipsis)) {
      // Without word breaking a long line is cut at the edge, not wrapped.
      pango_layout_set_width(layout, -1);
    }
  }
  // With a bounded width Pango aligns the lines inside it; for an unbounded layout DrawText
  // positions the block itself.
  if (format & text_format::kCenter)
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  else if (format & text_format::kRight)
    pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
  else
    pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
}

}  // namespace

void EnsureFontFallback() {
  // The local static runs the loader once; the alias XML is parsed into the current fontconfig
  // configuration, and its result is not acted on.
  static const bool done = [] {
    static const char kAliases[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <alias binding="same"><family>微软雅黑</family>
    <prefer><family>Microsoft YaHei</family><family>WenQuanYi Micro Hei</family><family>Noto Sans CJK SC</family><family>Droid Sans Fallback</family></prefer></alias>
  <alias binding="same"><family>Microsoft YaHei</family>
    <prefer><family>WenQuanYi Micro Hei</family><family>Noto Sans CJK SC</family><family>Droid Sans Fallback</family></prefer></alias>
  <alias binding="same"><family>宋体</family>
    <prefer><family>WenQuanYi Micro Hei</family><family>Noto Sans CJK SC</family></prefer></alias>
</fontconfig>)";
    FcConfig* config = FcConfigGetCurrent();
    return FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kAliases), FcTrue) == FcTrue;
  }();
  (void)done;
}

std::string ResolveFontFamily(const std::string& face) {
  EnsureFontFallback();
  // The face is parsed as a fontconfig name, and config and default substitutions fill the pattern
  // before the best installed match is chosen. Both patterns are destroyed before returning; an
  // empty string means the parse failed or no family was found.
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(face.c_str()));
  if (!pattern) return {};
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string family;
  FcChar8* name = nullptr;
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch) {
    family = reinterpret_cast<const char*>(name);
  }
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return family;
}

void RoundRectPath(cairo_t* cr, const Rect& rect, int round_x, int round_y) {
  // Radii are clamped to half the side, e.g. a rectangle 10 wide with round_x 8 gets rx 5; a zero
  // radius on either axis falls back to a plain rectangle.
  double x = rect.left, y = rect.top, w = rect.width(), h = rect.height();
  double rx = std::min<double>(round_x, w / 2), ry = std::min<double>(round_y, h / 2);
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // Each corner is a quarter of a unit circle, scaled to rx by ry around the corner's center,
  // going clockwise from the top right. save/restore keeps the scaling off the rest of the path,
  // and new_sub_path avoids a line from any earlier current point.
  cairo_new_sub_path(cr);
  cairo_save(cr);
  cairo_translate(cr, x + w - rx, y + ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, -M_PI / 2, 0);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, x + w - rx, y + h - ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, 0, M_PI / 2);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, x + rx, y + h - ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, M_PI / 2, M_PI);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, x + rx, y + ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, M_PI, 3 * M_PI / 2);
  cairo_restore(cr);
  cairo_close_path(cr);
}

void FillRect(cairo_t* cr, const Rect& rect, Color color) { FillRoundRect(cr, rect, 0, 0, color); }

void FillRoundRect(cairo_t* cr, const Rect& rect, int round_x, int round_y, Color color) {
  // Nothing is drawn for an empty rectangle or for a color whose alpha byte is 0.
  if (rect.IsEmpty() || (color >> 24) == 0) return;
  cairo_save(cr);
  SetColor(cr, color);
  RoundRectPath(cr, rect, round_x, round_y);
  cairo_fill(cr);
  cairo_restore(cr);
}

void DrawBorder(cairo_t* cr, const Rect& rect, int size, Color color, int round_x, int round_y) {
  if (rect.IsEmpty() || size <= 0 || (color >> 24) == 0) return;
  cairo_save(cr);
  SetColor(cr, color);
  cairo_set_line_width(cr, size);
  // A stroke is centered on its path, so the path is moved in by half the width and shrunk by the
  // full width to keep the line inside rect; e.g. size 2 on 0..10 puts the path at 1..9, painting
  // 0..2 and 8..10.
  Rect inner{rect.left, rect.top, rect.right, rect.bottom};
  double half = size / 2.0;
  cairo_translate(cr, half, half);
  inner.right -= size;
  inner.bottom -= size;
  RoundRectPath(cr, inner, round_x, round_y);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void DrawText(cairo_t* cr, const Rect& rect, std::string_view text, const FontSpec& font, Color color,
              unsigned format) {
  if (text.empty() || rect.IsEmpty()) return;
  EnsureFontFallback();
  // The layout comes from the drawing context, so its font metrics match the target.
  LayoutOwner owner{pango_cairo_create_layout(cr)};
  ConfigureLayout(owner.layout, text, font, format, rect.width());
  int width = 0, height = 0;
  pango_layout_get_pixel_size(owner.layout, &width, &height);
  double y = rect.top;
  // Vertical placement uses the laid-out pixel height; e.g. text 16 high, centered in a rect 40
  // high, starts 12 below the top.
  if (format & text_format::kVCenter)
    y = rect.top + (rect.height() - height) / 2.0;
  else if (format & text_format::kBottom)
    y = rect.bottom - height;
  double x = rect.left;
  // A negative width means ConfigureLayout left the layout unbounded, where Pango alignment has no
  // width to act in; e.g. text 40 wide, centered in a rect 100 wide, starts 30 right of the left
  // edge.
  if (pango_layout_get_width(owner.layout) < 0) {
    // Unwrapped text aligns by its own width.
    if (format & text_format::kCenter)
      x = rect.left + (rect.width() - width) / 2.0;
    else if (format & text_format::kRight)
      x = rect.right - width;
  }
  cairo_save(cr);
  // Clipped to rect so that overflowing text, which unbounded layouts allow, is cut at its edge;
  // the start point is rounded to whole pixels.
  cairo_rectangle(cr, rect.left, rect.top, rect.width(), rect.height());
  cairo_clip(cr);
  SetColor(cr, color);
  cairo_move_to(cr, std::round(x), std::round(y));
  pango_cairo_show_layout(cr, owner.layout);
  cairo_restore(cr);
}

Size MeasureText(std::string_view text, const FontSpec& font, unsigned format, int max_width) {
  LayoutOwner owner{pango_layout_new(MeasureContext())};
  // A width is passed only with kWordBreak, so other text measures as unbounded lines.
  ConfigureLayout(owner.layout, text, font, format, (format & text_format::kWordBreak) ? max_width : 0);
  int width = 0, height = 0;
  pango_layout_get_pixel_size(owner.layout, &width, &height);
  return {width, height};
}

std::vector<int> CaretPositions(std::string_view text, const FontSpec& font) {
  LayoutOwner owner{pango_layout_new(MeasureContext())};
  // Positions follow the text as stored in the layout, that is with the "\r" of each "\r\n"
  // removed.
  ConfigureLayout(owner.layout, text, font, text_format::kSingleLine, 0);
  std::vector<int> positions;
  const char* start = pango_layout_get_text(owner.layout);
  const char* p = start;
  // Gives one entry per code point from the byte index of each boundary, then a final entry at the
  // terminating NUL, so "ab" yields three positions; PANGO_PIXELS rounds Pango units to pixels.
  while (true) {
    PangoRectangle pos;
    pango_layout_index_to_pos(owner.layout, static_cast<int>(p - start), &pos);
    positions.push_back(PANGO_PIXELS(pos.x));
    if (*p == '\0') break;
    p = g_utf8_next_char(p);
  }
  return positions;
}

namespace {

// A cursor over the bytes for cairo's PNG stream callback; the Bytes must outlive the decode.
struct PngReader {
  const Bytes* bytes;
  std::size_t offset = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<PngReader*>(closure);
  // A request that runs past the data fails the read, and with it the decode, instead of returning
  // part of a block.
  if (reader->offset + length > reader->bytes->size()) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, reader->bytes->data() + reader->offset, length);
  reader->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::shared_ptr<const Image> DecodePng(const Bytes& png, std::optional<Color> mask, int device_scale) {
  PngReader reader{&png};
  // On failure cairo returns an error surface rather than null, so the status is checked and the
  // surface is still destroyed.
  cairo_surface_t* decoded = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
  if (cairo_surface_status(decoded) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(decoded);
    return nullptr;
  }
  int width = cairo_image_surface_get_width(decoded);
  int height = cairo_image_surface_get_height(decoded);
  // Always ARGB32, so a mask can make pixels of an opaque image transparent.
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(image);
  cairo_set_source_surface(cr, decoded, 0, 0);
  // SOURCE copies the decoded pixels, alpha included, onto the new surface.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(decoded);
  // Flush before touching pixel memory and mark_dirty afterwards, as cairo requires around direct
  // access.
  cairo_surface_flush(image);
  if (mask) {
    unsigned char* data = cairo_image_surface_get_data(image);
    int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < height; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
      for (int x = 0; x < width; ++x) {
        // ARGB32 pixels are premultiplied, so only fully opaque ones hold their plain RGB;
        // matching is limited to those, and a match becomes fully transparent.
        if ((row[x] >> 24) == 0xFF && (row[x] & 0xFFFFFF) == (*mask & 0xFFFFFF)) row[x] = 0;
      }
    }
    cairo_surface_mark_dirty(image);
  }
  // The surface keeps device pixels while width and height are logical; e.g. a 64x32 file at scale
  // 2 is a 32x16 image. A scale below 1 counts as 1.
  device_scale = std::max(1, device_scale);
  cairo_surface_set_device_scale(image, device_scale, device_scale);
  return std::make_shared<Image>(image, width / device_scale, height / device_scale);
}

ImageCache& ImageCache::Instance() {
  static ImageCache cache;
  return cache;
}

std::shared_ptr<const Image> ImageCache::Get(const SkinSource& source, std::string_view file, std::optional<Color> mask,
                                             int scale) {
  // The key uses the normalized name, so spellings that normalize alike share one entry.
  std::string name = NormalizeEntryName(file);
  bool want_double = scale >= 2;
  // Pruning runs only when the source differs from the previous lookup, so repeated lookups from
  // one source do no scan.
  if (source.id() != last_source_) {
    last_source_ = source.id();
    std::erase_if(images_, [](const auto& entry) { return !SkinSource::IsLive(std::get<0>(entry.first)); });
  }
  // No mask is keyed as -1.
  Key key{source.id(), name, mask ? static_cast<std::int64_t>(*mask) : -1, want_double};
  auto found = images_.find(key);
  if (found != images_.end()) return found->second;
  std::shared_ptr<const Image> image;
  if (want_double) {
    std::size_t dot = name.rfind('.');
    std::string double_name = dot == std::string::npos ? name + "@2x" : name.substr(0, dot) + "@2x" + name.substr(dot);
    if (std::optional<Bytes> bytes = source.Read(double_name)) {
      ++decode_count_;
      image = DecodePng(*bytes, mask, 2);
    }
  }
  if (!image) {
    // The recursive call caches the plain image under its scale-1 key, and its result is also
    // stored under this @2x key below, so neither is looked up again.
    if (want_double) {
      // The plain entry is shared with scale 1.
      image = Get(source, file, mask, 1);
    } else if (std::optional<Bytes> bytes = source.Read(name)) {
      ++decode_count_;
      image = DecodePng(*bytes, mask, 1);
      if (!image) ReportProblemOnce("undecodable " + name, "image is not a PNG: " + std::string(file));
    } else {
      ReportProblemOnce("missing " + name, "image not in the skin: " + std::string(file));
    }
  }
  // Null results are stored too, so a missing or undecodable entry is neither read nor reported
  // again.
  images_[key] = image;
  return image;
}

namespace {

// Draws the part `src` of the image stretched onto `dst`, sampling only inside `src`.
void DrawPart(cairo_t* cr, const Image& image, double sx, double sy, double sw, double sh, double dx, double dy,
              double dw, double dh, double alpha) {
  // Zero-sized slices, which occur when a corner is as wide as the image part, are skipped.
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  double scale_x = 1, scale_y = 1;
  cairo_surface_get_device_scale(image.surface(), &scale_x, &scale_y);
  // The sub-surface is addressed in device pixels, so logical source coordinates are multiplied by
  // the image's device scale.
  cairo_surface_t* part =
      cairo_surface_create_for_rectangle(image.surface(), sx * scale_x, sy * scale_y, sw * scale_x, sh * scale_y);
  cairo_save(cr);
  cairo_rectangle(cr, dx, dy, dw, dh);
  cairo_clip(cr);
  cairo_translate(cr, dx, dy);
  cairo_scale(cr, dw / sw, dh / sh);
  cairo_set_source_surface(cr, part, 0, 0);
  // PAD repeats the part's edge pixels, so filtering at a slice border never samples pixels
  // outside src and never fades to transparent; an unscaled copy uses nearest filtering to stay
  // sharp.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  if (dw == sw && dh == sh) cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
  cairo_surface_destroy(part);
}

}  // namespace

void DrawImage(cairo_t* cr, const Image* image, const ImageDesc& desc, const Rect& rect) {
  if (!image || rect.IsEmpty()) return;
  Rect dest = rect;
  if (desc.dest) {
    // dest is relative to rect's top-left corner.
    dest = {rect.left + desc.dest->left, rect.top + desc.dest->top, rect.left + desc.dest->right,
            rect.top + desc.dest->bottom};
  }
  Rect src{0, 0, image->width(), image->height()};
  if (desc.source) {
    // The source part is clipped to the image bounds.
    src = Rect{desc.source->left, desc.source->top, desc.source->right, desc.source->bottom}.Intersect(src);
  }
  if (src.IsEmpty() || dest.IsEmpty()) return;
  // A fade of 255 is fully opaque.
  double alpha = desc.fade / 255.0;
  const Edges& c = desc.corner;
  if (c.IsEmpty()) {
    DrawPart(cr, *image, src.left, src.top, src.width(), src.height(), dest.left, dest.top, dest.width(), dest.height(),
             alpha);
    return;
  }
  // Nine slices: corners keep their size, edges stretch along one axis, the middle
  // along both (or is left out for a hole).
  double sx[4] = {double(src.left), double(src.left + c.left), double(src.right - c.right), double(src.right)};
  double sy[4] = {double(src.top), double(src.top + c.top), double(src.bottom - c.bottom), double(src.bottom)};
  double dx[4] = {double(dest.left), double(dest.left + c.left), double(dest.right - c.right), double(dest.right)};
  double dy[4] = {double(dest.top), double(dest.top + c.top), double(dest.bottom - c.bottom), double(dest.bottom)};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      if (desc.hole && row == 1 && column == 1) continue;
      DrawPart(cr, *image, sx[column], sy[row], sx[column + 1] - sx[column], sy[row + 1] - sy[row], dx[column], dy[row],
               dx[column + 1] - dx[column], dy[row + 1] - dy[row], alpha);
    }
  }
}

}  // namespace SkinUI
