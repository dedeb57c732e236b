// The drop-shadow settings of a layout's Window element, read the way the installer's
// window base reads them when a window is initialised. The window gives the result to
// its shadow (CWindowShadow): the image with its corner and hole insets, the size,
// sharpness, darkness, offset and colour, each only when the layout set it.
//
// Attributes: "showshadow" ("true" in any letter case turns the shadow on; anything
// else, or no attribute, leaves it off and nothing else is read), "shadowimage",
// "shadowcorner" and "shadowholeoffset" (four integers left, top, right, bottom, each
// followed by one separator character), "shadowsize", "shadowsharpness",
// "shadowdarkness" (integers), "shadowposition" (two integers x and y), "shadowcolor"
// (hexadecimal AARRGGBB, with or without a leading "#").
//
// Text that does not parse never turns into a value: a list applies the numbers that
// parse from its start and keeps the defaults for the rest ("4,5" sets left and top
// only; "4,x,6,7" only left); an integer that does not parse leaves its setting unset;
// so does a colour without hexadecimal digits or with more than eight.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ui {

struct Insets {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Insets&) const = default;
};

struct ShadowOffset {
  std::int32_t x = 0, y = 0;
  bool operator==(const ShadowOffset&) const = default;
};

struct ShadowSettings {
  bool enabled = false;
  // Set when "shadowimage" is given (non-empty); then corner and hole apply with it. The
  // hole defaults to the corner values.
  std::optional<std::wstring> image;
  Insets corner;
  Insets hole;
  std::optional<std::int32_t> size;
  std::optional<std::int32_t> sharpness;
  std::optional<std::int32_t> darkness;
  std::optional<ShadowOffset> position;
  std::optional<std::uint32_t> color;  // 0xAARRGGBB
};

// Returns an attribute's value, or nullopt when the Window element does not carry it.
using AttributeLookup = std::function<std::optional<std::wstring>(std::wstring_view name)>;

ShadowSettings ReadShadowSettings(const AttributeLookup& attribute);

// "true" compared without regard to ASCII letter case.
bool IsTrueIgnoringCase(std::wstring_view value);

}  // namespace ui
