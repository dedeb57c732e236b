// The skin descriptor: which layout of which skin a window of the installer is built
// from. Every window (the main window and each dialog) is constructed with one and
// answers the toolkit's five questions from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ui {

// Resource type 4: the skin is a 7z archive embedded in the executable (type 1 would be
// a folder of plain files).
inline constexpr std::int32_t kSkinResourceArchive = 4;
// The embedded skin archive: resource "SKINRES" 147. The window icon is 145.
inline constexpr const char* kSkinResourceType = "SKINRES";
inline constexpr std::int32_t kSkinResourceId = 147;
inline constexpr const char* kWindowIconResourceType = "ICON";  // a PNG
inline constexpr std::int32_t kWindowIconResourceId = 145;

struct SkinDescriptor {
  std::int32_t resource_type = kSkinResourceArchive;
  std::int32_t resource_id = kSkinResourceId;
  std::wstring skin_folder;        // empty: the skin is the archive
  std::wstring skin_file;          // the layout, e.g. "MainWnd.xml"
  std::wstring window_class_name;  // the skin file up to its first ".", e.g. "MainWnd"
};

// The descriptor every installer window uses: the embedded archive, no folder, the given
// layout file, and the class name derived from it ("ExitTipWnd.xml" gives "ExitTipWnd";
// a name without "." is its own class name).
SkinDescriptor DescriptorForLayout(std::wstring_view skin_file);

}  // namespace ui
