// CWindowShadow: the drop shadow around a window.
//
// The shadow is painted by the toolkit into a band around the window's content, in
// the window's own surface, when the surface is composited (it has an alpha channel
// that a compositor honours). Without a compositor the window is shown without a
// shadow, as on a system without layered windows. UI thread.
#pragma once

#include <cairo.h>

#include <string>

#include "skinui/markup/attributes.h"
#include "skinui/render/render.h"

namespace SkinUI {

class CNativeWindow;

class CWindowShadow {
 public:
  CWindowShadow() = default;
  ~CWindowShadow();
  CWindowShadow(const CWindowShadow&) = delete;
  CWindowShadow& operator=(const CWindowShadow&) = delete;

  // The "SkinShadowWnd" window class of the original system. The shadow needs no
  // class of its own here; it always succeeds and the call may be left out.
  static bool Initialize(void* instance);

  // Attaches the shadow to `window` (which must outlive it, or the shadow must be
  // destroyed first). A second Create moves it to another window.
  bool Create(CNativeWindow* window);

  // An image drawn around the window as a nine-slice frame: `corner` are its slice
  // insets, `hole` how far the window's content lies inside the image's edges.
  void SetImage(std::wstring_view file, const Edges& corner, const Edges& hole);
  // Without an image: a soft band `size` pixels wide, fading out with `sharpness`
  // (higher fades faster), as dark as `darkness` makes the colour's alpha, moved by
  // `x`, `y`, in `color` (#AARRGGBB).
  void SetSize(int size);
  void SetSharpness(int sharpness);
  void SetDarkness(int darkness);
  void SetPosition(int x, int y);
  void SetColor(Color color);

  int size() const { return size_; }
  int sharpness() const { return sharpness_; }
  int darkness() const { return darkness_; }
  int offset_x() const { return offset_x_; }
  int offset_y() const { return offset_y_; }
  Color color() const { return color_; }
  const std::optional<ImageDesc>& image() const { return image_; }
  const Edges& hole() const { return hole_; }

  // The band the shadow needs around the content.
  Edges Margins() const;
  // Paints the shadow around `content` (surface coordinates).
  void Paint(cairo_t* cr, const Rect& content, Size round) const;

 private:
  void Changed();
  CNativeWindow* window_ = nullptr;
  std::optional<ImageDesc> image_;
  Edges hole_;
  int size_ = 0;
  int sharpness_ = 5;
  int darkness_ = 20;
  int offset_x_ = 0;
  int offset_y_ = 0;
  Color color_ = 0xFF000000;
};

}  // namespace SkinUI
