/*
 * Checks ReadShadowSettings, which pulls each attribute through a lookup callback and fills a
 * ShadowSettings of optional values. Read adapts a map to that callback. Each parameter table pins
 * one rule: which showshadow values enable the shadow, how shadowcolor hex is read, how corner and
 * hole insets fall back, and when size and position stay unset. A window without an enabled shadow
 * reads nothing else, and insets are read only when shadowimage is non-empty.
 */
#include "src/ui/shadow_settings.h"

#include <gtest/gtest.h>

#include <map>

#include "src/ui/tests/shipped_shadow.h"

namespace {

using Attributes = std::map<std::wstring, std::wstring>;

ui::ShadowSettings Read(const Attributes& attributes) {
  // The callback returns nullopt for names that are not in the map, so an absent attribute differs
  // from an empty one.
  return ui::ReadShadowSettings([&](std::wstring_view name) -> std::optional<std::wstring> {
    const auto found = attributes.find(std::wstring(name));
    if (found == attributes.end()) return std::nullopt;
    return found->second;
  });
}

struct SwitchCase {
  const wchar_t* value;  // nullptr: attribute absent
  bool enabled;
};

class ShowShadow : public testing::TestWithParam<SwitchCase> {};

// Only the exact word true, in any letter case, enables the shadow. Surrounding spaces, other
// truthy words and an absent attribute all leave it off, and then shadowsize is not read even
// though it is present.
TEST_P(ShowShadow, OnlyTrueInAnyLetterCaseEnablesTheShadow) {
  Attributes attributes{{L"shadowsize", L"6"}};
  if (GetParam().value != nullptr) attributes[L"showshadow"] = GetParam().value;
  const ui::ShadowSettings settings = Read(attributes);
  EXPECT_EQ(settings.enabled, GetParam().enabled);
  // Nothing else is read for a window without a shadow.
  EXPECT_EQ(settings.size.has_value(), GetParam().enabled);
}

INSTANTIATE_TEST_SUITE_P(Values, ShowShadow,
                         testing::Values(SwitchCase{L"true", true}, SwitchCase{L"TRUE", true},
                                         SwitchCase{L"True", true}, SwitchCase{L"tRuE", true},
                                         SwitchCase{L"false", false}, SwitchCase{L"1", false},
                                         SwitchCase{L"yes", false}, SwitchCase{L"", false}, SwitchCase{L" true", false},
                                         SwitchCase{L"true ", false}, SwitchCase{L"truee", false},
                                         SwitchCase{nullptr, false}));

struct ColorCase {
  const wchar_t* text;
  std::optional<std::uint32_t> color;
};

class ShadowColor : public testing::TestWithParam<ColorCase> {};

// A leading # is optional, and hex digits are read up to the first non-hex character. The result
// is unset when no digit is read, when more than 32 bits are given, or when a second # follows.
TEST_P(ShadowColor, ReadsHexWithOrWithoutHash) {
  const ui::ShadowSettings settings = Read({{L"showshadow", L"true"}, {L"shadowcolor", GetParam().text}});
  EXPECT_EQ(settings.color, GetParam().color);
}

INSTANTIATE_TEST_SUITE_P(Values, ShadowColor,
                         testing::Values(ColorCase{L"#26003B76", 0x26003B76u}, ColorCase{L"26003B76", 0x26003B76u},
                                         ColorCase{L"#26003b76", 0x26003B76u}, ColorCase{L"#FFFFFFFF", 0xFFFFFFFFu},
                                         ColorCase{L"#3B76", 0x3B76u},        // fewer digits: the value they give
                                         ColorCase{L"#26003Bzz", 0x26003Bu},  // the digits that parse
                                         ColorCase{L"#", std::nullopt}, ColorCase{L"", std::nullopt},
                                         ColorCase{L"blue", 0xBu},  // "b" is a hex digit, "l" ends it
                                         ColorCase{L"#xyz", std::nullopt},
                                         ColorCase{L"#126003B76", std::nullopt},  // more than 32 bits
                                         ColorCase{L"##26003B76", std::nullopt}));

// These are the attribute values used by the shipped layout, checked against ExpectShippedShadow.
TEST(ShadowSettings, ShippedLayoutValues) {
  const ui::ShadowSettings settings = Read({{L"showshadow", L"true"},
                                            {L"shadowsize", L"6"},
                                            {L"shadowsharpness", L"10"},
                                            {L"shadowdarkness", L"20"},
                                            {L"shadowposition", L"1,1"},
                                            {L"shadowcolor", L"#26003B76"}});
  ExpectShippedShadow(settings);
}

struct InsetCase {
  const wchar_t* corner;  // nullptr: absent
  const wchar_t* hole;    // nullptr: absent
  ui::Insets expected_corner;
  ui::Insets expected_hole;
};

class ShadowImageInsets : public testing::TestWithParam<InsetCase> {};

// Corner values parse left to right and stop at the first unreadable one, leaving it and the rest
// at 0 (4,x,6,7 gives 4,0,0,0). The hole starts as a copy of the corner, and each value it parses
// replaces one, so 9 gives 9,2,3,4.
TEST_P(ShadowImageInsets, ApplyWhatParsesAndKeepDefaultsForTheRest) {
  Attributes attributes{{L"showshadow", L"true"}, {L"shadowimage", L"shadow.png"}};
  if (GetParam().corner) attributes[L"shadowcorner"] = GetParam().corner;
  if (GetParam().hole) attributes[L"shadowholeoffset"] = GetParam().hole;
  const ui::ShadowSettings settings = Read(attributes);
  EXPECT_EQ(settings.image, L"shadow.png");
  EXPECT_EQ(settings.corner, GetParam().expected_corner);
  EXPECT_EQ(settings.hole, GetParam().expected_hole);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ShadowImageInsets,
    testing::Values(InsetCase{L"1,2,3,4", nullptr, {1, 2, 3, 4}, {1, 2, 3, 4}},
                    InsetCase{L"1,2,3,4", L"5,6,7,8", {1, 2, 3, 4}, {5, 6, 7, 8}},
                    InsetCase{nullptr, nullptr, {0, 0, 0, 0}, {0, 0, 0, 0}},
                    InsetCase{nullptr, L"5,6,7,8", {0, 0, 0, 0}, {5, 6, 7, 8}},
                    InsetCase{L"1 2 3 4", nullptr, {1, 2, 3, 4}, {1, 2, 3, 4}},  // any one separator
                    InsetCase{L"4,5", nullptr, {4, 5, 0, 0}, {4, 5, 0, 0}},
                    InsetCase{L"4,x,6,7", nullptr, {4, 0, 0, 0}, {4, 0, 0, 0}},
                    InsetCase{L"x,1,2,3", nullptr, {0, 0, 0, 0}, {0, 0, 0, 0}},
                    InsetCase{L"1,2,3,4", L"9", {1, 2, 3, 4}, {9, 2, 3, 4}},  // hole falls back per value
                    InsetCase{L"1,2,3,4", L"", {1, 2, 3, 4}, {1, 2, 3, 4}},
                    InsetCase{L"1,,3,4", nullptr, {1, 0, 0, 0}, {1, 0, 0, 0}},
                    InsetCase{L"-1,2,3,99999999999", nullptr, {-1, 2, 3, 0}, {-1, 2, 3, 0}}));

// An empty shadowimage counts as no image, so shadowcorner is ignored and both insets stay zero.
TEST(ShadowSettings, InsetsWithoutAnImageAreNotRead) {
  const ui::ShadowSettings settings =
      Read({{L"showshadow", L"true"}, {L"shadowimage", L""}, {L"shadowcorner", L"1,2,3,4"}});
  EXPECT_FALSE(settings.image.has_value());
  EXPECT_EQ(settings.corner, (ui::Insets{}));
  EXPECT_EQ(settings.hole, (ui::Insets{}));
}

struct NumberCase {
  const wchar_t* size;
  const wchar_t* position;
  std::optional<std::int32_t> expected_size;
  std::optional<ui::ShadowOffset> expected_position;
};

class ShadowNumbers : public testing::TestWithParam<NumberCase> {};

// Size accepts leading spaces and ignores trailing text, so 12px gives 12, but it stays unset when
// there are no digits or the value exceeds 32 bits. Position takes one or two numbers, with y set
// to 0 when only x is given, and accepts a separator such as a semicolon. It stays unset when x
// does not parse.
TEST_P(ShadowNumbers, NonNumbersLeaveTheSettingUnset) {
  const ui::ShadowSettings settings =
      Read({{L"showshadow", L"true"}, {L"shadowsize", GetParam().size}, {L"shadowposition", GetParam().position}});
  EXPECT_EQ(settings.size, GetParam().expected_size);
  EXPECT_EQ(settings.position, GetParam().expected_position);
}

INSTANTIATE_TEST_SUITE_P(Values, ShadowNumbers,
                         testing::Values(NumberCase{L"6", L"1,1", 6, ui::ShadowOffset{1, 1}},
                                         NumberCase{L" 8", L"-2,-3", 8, ui::ShadowOffset{-2, -3}},
                                         NumberCase{L"12px", L"3", 12, ui::ShadowOffset{3, 0}},
                                         NumberCase{L"abc", L"x,2", std::nullopt, std::nullopt},
                                         NumberCase{L"", L"", std::nullopt, std::nullopt},
                                         NumberCase{L"99999999999", L"4;5", std::nullopt, ui::ShadowOffset{4, 5}}));

}  // namespace
