/*
 * Checks that ui::DescriptorForLayout points each layout at the embedded archive, as resource type
 * 4 with id 147 and no skin folder, and keeps the file name unchanged. It also checks that the
 * window class name is the text before the first dot: "skin.v2.xml" gives "skin", a name without a
 * dot is kept whole, and ".xml" gives an empty name.
 */
#include "src/ui/skin_descriptor.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

struct DescriptorCase {
  const wchar_t* skin_file;
  const wchar_t* class_name;
};

class Descriptor : public testing::TestWithParam<DescriptorCase> {};

TEST_P(Descriptor, AnswersFromTheEmbeddedArchiveWithTheClassNameUpToTheFirstDot) {
  const ui::SkinDescriptor d = ui::DescriptorForLayout(GetParam().skin_file);
  EXPECT_EQ(d.resource_type, 4);
  EXPECT_EQ(d.resource_id, 147);
  EXPECT_EQ(d.skin_folder, L"");
  EXPECT_EQ(d.skin_file, GetParam().skin_file);
  EXPECT_EQ(d.window_class_name, GetParam().class_name);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Descriptor,
                         testing::Values(DescriptorCase{L"MainWnd.xml", L"MainWnd"},
                                         DescriptorCase{L"ExitTipWnd.xml", L"ExitTipWnd"},
                                         DescriptorCase{L"MessageBox1Wnd.xml", L"MessageBox1Wnd"},
                                         DescriptorCase{L"skin.v2.xml", L"skin"},
                                         DescriptorCase{L"NoExtension", L"NoExtension"}, DescriptorCase{L".xml", L""}),
                         [](const auto& test_case) {
                           // Only ASCII letters and digits are kept; every other wide character,
                           // dots included, becomes '_', so "skin.v2.xml" names its case
                           // "skin_v2_xml".
                           std::string name;
                           for (const wchar_t* c = test_case.param.skin_file; *c != L'\0'; ++c) {
                             name += (*c < 128 && std::isalnum(static_cast<int>(*c))) ? static_cast<char>(*c) : '_';
                           }
                           return name;
                         });

}  // namespace
