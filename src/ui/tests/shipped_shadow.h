// The drop shadow every shipped layout asks for: size 6, sharpness 10, darkness 20,
// offset 1,1, colour #26003B76, no image.
#pragma once

#include <gtest/gtest.h>

#include "src/ui/shadow_settings.h"

inline void ExpectShippedShadow(const ui::ShadowSettings& settings) {
  EXPECT_TRUE(settings.enabled);
  EXPECT_FALSE(settings.image.has_value());
  EXPECT_EQ(settings.size, 6);
  EXPECT_EQ(settings.sharpness, 10);
  EXPECT_EQ(settings.darkness, 20);
  EXPECT_EQ(settings.position, (ui::ShadowOffset{1, 1}));
  EXPECT_EQ(settings.color, 0x26003B76u);
}
