/*
 * Builds a layout's descriptor. The class name is the file name cut at its first dot; when there
 * is no dot, find returns npos and substr keeps the whole name.
 */
#include "src/ui/skin_descriptor.h"

namespace ui {

SkinDescriptor DescriptorForLayout(std::wstring_view skin_file) {
  SkinDescriptor descriptor;
  descriptor.skin_file = skin_file;
  descriptor.window_class_name = skin_file.substr(0, skin_file.find(L'.'));
  return descriptor;
}

}  // namespace ui
