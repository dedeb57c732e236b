// png-compare: compares two PNG images of the same size pixel by pixel.
//
// Usage: png-compare EXPECTED.png ACTUAL.png [TOLERANCE [MAX_DIFFERENT_PERCENT]]
//   A pixel differs when any of its channels (alpha, red, green, blue) differs by more
//   than TOLERANCE (0-255, default 24). The images match when at most
//   MAX_DIFFERENT_PERCENT of the pixels differ (default 0.5), which absorbs anti-aliasing
//   noise but not a control that moved, vanished or changed its image.
// Exit status: 0 match, 1 mismatch (with the count and the first differing pixel on
// standard error), 2 usage error or an image that cannot be read.
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

Surface Load(const char* path) {
  Surface surface(cairo_image_surface_create_from_png(path));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "png-compare: cannot read %s\n", path);
    return nullptr;
  }
  // Compare in one format whatever each file was stored as.
  Surface argb(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(surface.get()),
                                          cairo_image_surface_get_height(surface.get())));
  cairo_t* cr = cairo_create(argb.get());
  cairo_set_source_surface(cr, surface.get(), 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(argb.get());
  return argb;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: png-compare EXPECTED.png ACTUAL.png [TOLERANCE [MAX_DIFFERENT_PERCENT]]\n");
    return 2;
  }
  const int tolerance = argc > 3 ? std::atoi(argv[3]) : 24;
  const double max_percent = argc > 4 ? std::atof(argv[4]) : 0.5;
  const Surface expected = Load(argv[1]);
  const Surface actual = Load(argv[2]);
  if (!expected || !actual) return 2;
  const int width = cairo_image_surface_get_width(expected.get());
  const int height = cairo_image_surface_get_height(expected.get());
  if (width != cairo_image_surface_get_width(actual.get()) || height != cairo_image_surface_get_height(actual.get())) {
    std::fprintf(stderr, "png-compare: sizes differ: %dx%d expected, %dx%d actual\n", width, height,
                 cairo_image_surface_get_width(actual.get()), cairo_image_surface_get_height(actual.get()));
    return 1;
  }
  long different = 0;
  int first_x = -1, first_y = -1;
  for (int y = 0; y < height; ++y) {
    const auto* a = reinterpret_cast<const unsigned char*>(cairo_image_surface_get_data(expected.get()) +
                                                           y * cairo_image_surface_get_stride(expected.get()));
    const auto* b = reinterpret_cast<const unsigned char*>(cairo_image_surface_get_data(actual.get()) +
                                                           y * cairo_image_surface_get_stride(actual.get()));
    for (int x = 0; x < width; ++x) {
      for (int channel = 0; channel < 4; ++channel) {
        if (std::abs(a[x * 4 + channel] - b[x * 4 + channel]) > tolerance) {
          if (different++ == 0) first_x = x, first_y = y;
          break;
        }
      }
    }
  }
  const double percent = 100.0 * static_cast<double>(different) / (static_cast<double>(width) * height);
  if (percent > max_percent) {
    std::fprintf(stderr, "png-compare: %ld of %d pixels differ (%.2f%%, at most %.2f%% allowed), first at %d,%d\n",
                 different, width * height, percent, max_percent, first_x, first_y);
    return 1;
  }
  return 0;
}
