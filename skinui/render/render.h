// Painting: rectangles and borders, images from the skin (decoded once and cached,
// nine-slice drawing), and text with Pango.
//
// Every function runs on the UI thread. Coordinates are logical pixels; a cairo_t
// given here may carry a device scale.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "skinui/markup/attributes.h"
#include "skinui/skin/skin_source.h"

namespace SkinUI {

// A rectangle as left, top, right, bottom (right and bottom exclusive).
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  Rect Intersect(const Rect& other) const;
  Rect Union(const Rect& other) const;
  Rect Deflate(const Edges& insets) const {
    return {left + insets.left, top + insets.top, right - insets.right, bottom - insets.bottom};
  }
  Rect Offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
  bool operator==(const Rect&) const = default;
};

struct Size {
  int cx = 0;
  int cy = 0;
  bool operator==(const Size&) const = default;
};

// A font of a layout's Font element.
struct FontSpec {
  std::string face = "微软雅黑";
  int size_px = 12;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool operator==(const FontSpec&) const = default;
};

// Text format bits, with the values of Windows' DT_ flags.
namespace text_format {
inline constexpr unsigned kLeft = 0x0, kCenter = 0x1, kRight = 0x2;
inline constexpr unsigned kTop = 0x0, kVCenter = 0x4, kBottom = 0x8;
inline constexpr unsigned kWordBreak = 0x10, kSingleLine = 0x20, kEndEllipsis = 0x8000;
}  // namespace text_format

// Makes faces that the machine lacks (the layouts name "微软雅黑", that is Microsoft
// YaHei) resolve through fontconfig to an installed CJK font (WenQuanYi Micro Hei,
// Noto Sans CJK, Droid Sans Fallback, in that order). Runs once; every text function
// calls it first.
void EnsureFontFallback();
// The family that fontconfig chooses for `face` now (for tests and diagnostics).
std::string ResolveFontFamily(const std::string& face);

void FillRect(cairo_t* cr, const Rect& rect, Color color);
// Rounded rectangle with corner radii `round_x`, `round_y` (0: square).
void FillRoundRect(cairo_t* cr, const Rect& rect, int round_x, int round_y, Color color);
// A border `size` pixels wide drawn inside `rect`.
void DrawBorder(cairo_t* cr, const Rect& rect, int size, Color color, int round_x = 0, int round_y = 0);
// Adds a rounded-rectangle path (for clipping).
void RoundRectPath(cairo_t* cr, const Rect& rect, int round_x, int round_y);

// Draws `text` (UTF-8) inside `rect` with the format bits. Newlines break lines
// unless kSingleLine is given.
void DrawText(cairo_t* cr, const Rect& rect, std::string_view text, const FontSpec& font, Color color, unsigned format);
// The size the text needs. With `max_width` > 0 and kWordBreak the text wraps there.
Size MeasureText(std::string_view text, const FontSpec& font, unsigned format = 0, int max_width = 0);
// The x offset (from the text's start) of each character boundary: result[i] is the
// position before code point i, with one more entry for the end. Single line.
std::vector<int> CaretPositions(std::string_view text, const FontSpec& font);

// A decoded image, in logical pixels (an @2x file has twice as many device pixels).
class Image {
 public:
  Image(cairo_surface_t* surface, int width, int height) : surface_(surface), width_(width), height_(height) {}
  ~Image() { cairo_surface_destroy(surface_); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  cairo_surface_t* surface() const { return surface_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  cairo_surface_t* surface_;  // owned
  int width_;
  int height_;
};

// Decoded images, per skin source and entry. Each entry is decoded once (with its
// mask applied) and kept for the life of the process; a missing or undecodable
// entry is remembered as missing and reported once. At a scale factor of 1.5 or more
// an entry "name@2x.png" is preferred when the skin has it.
class ImageCache {
 public:
  static ImageCache& Instance();
  // Null for a missing or undecodable image.
  std::shared_ptr<const Image> Get(const SkinSource& source, std::string_view file, std::optional<Color> mask,
                                   int scale);
  // How many PNG files were decoded so far (each entry counts once).
  int decode_count() const { return decode_count_; }
  // Entries held (images and remembered misses).
  std::size_t size() const { return images_.size(); }
  void Clear() { images_.clear(); }

 private:
  using Key = std::tuple<std::uint64_t, std::string, std::int64_t, bool>;
  std::map<Key, std::shared_ptr<const Image>> images_;
  int decode_count_ = 0;
  // The source of the last lookup. When another source is asked for, the entries of
  // sources that no longer exist are dropped, so a process that opens skins again and
  // again (each window from its own archive copy) does not keep every image it ever
  // decoded.
  std::uint64_t last_source_ = 0;
};

// Decodes PNG bytes; null when they are not a PNG. `mask` pixels become transparent.
std::shared_ptr<const Image> DecodePng(const Bytes& png, std::optional<Color> mask, int device_scale);

// Draws `desc` into `rect` (its `dest` part, when given): `source` part of the image,
// nine-slice with `corner` (the middle left out with `hole`), `fade` opacity. A null
// image draws nothing.
void DrawImage(cairo_t* cr, const Image* image, const ImageDesc& desc, const Rect& rect);

}  // namespace SkinUI
