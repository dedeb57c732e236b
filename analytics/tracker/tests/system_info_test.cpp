/*
 * Tests the system-info helpers that turn a Windows version into a short OS name, build the user
 * agent string from the emulated version in TARVEX_WINDOWS_VERSION, and choose the locale,
 * language and country from a given locale or from the environment. ScopedEnv pins the environment
 * variables these helpers read, so results do not depend on the host.
 */
#include <gtest/gtest.h>

#include "analytics/tracker/tx_system_info.h"
#include "testing/scoped_env.h"

namespace tarvex::analytics {
namespace {

// The 5.2.3790 rows show that one version triple yields three names, depending on is_64bit and r2.
// Build 22000 is the line between "10" and "11". Versions with no row fall back to
// "major.minor.build" using the low 16 bits of the build: 70000 - 65536 = 4464 gives "7.2.4464".
// Any major below 5 gives "XP-".
TEST(OsVersionNameTest, NamesEveryRowOfTheTable) {
  const struct {
    std::uint32_t major, minor, build;
    bool is_64bit, r2;
    const char* name;
  } cases[] = {
      {5, 0, 2195, false, false, "2K"},
      {5, 1, 2600, false, false, "XP"},
      {5, 2, 3790, true, false, "XP64"},
      {5, 2, 3790, false, true, "Server 2003 R2"},
      {5, 2, 3790, false, false, "Server 2003"},
      {5, 3, 0, false, false, "XP+"},
      {6, 0, 6002, true, false, "Vista64"},
      {6, 0, 6002, false, false, "Vista"},
      {6, 1, 7601, true, false, "7"},
      {6, 1, 7601, false, false, "7-32"},
      {6, 2, 9200, true, false, "8"},
      {6, 2, 9200, false, false, "8-32"},
      {6, 3, 9600, false, false, "8.1"},
      {6, 4, 0, true, false, "8.1+"},
      {10, 0, 19045, true, false, "10"},
      {10, 0, 21999, true, false, "10"},
      {10, 0, 22000, true, false, "11"},
      {10, 0, 0x10000 + 100, true, false, "10"},  // only the low 16 bits of the build count
      {10, 1, 0, true, false, "11+"},
      {7, 2, 70000, true, false, "7.2.4464"},
      {11, 0, 1, true, false, "11.0.1"},
      {4, 10, 1998, false, false, "XP-"},
      {0, 0, 0, false, false, "XP-"},
  };
  for (const auto& c : cases) {
    platform::WindowsVersion version;
    version.major = c.major;
    version.minor = c.minor;
    version.build = c.build;
    version.is_64bit = c.is_64bit;
    version.server_r2 = c.r2;
    // The streamed version identifies which row failed.
    EXPECT_EQ(OsVersionName(version), c.name) << c.major << "." << c.minor << "." << c.build;
  }
}

// The emulated "6.1.7601" carries no bitness, yet it names "7" rather than "7-32" and the agent
// says Win64, so the emulated system counts as 64-bit.
TEST(UserAgentTest, FollowsTheEmulatedSystem) {
  {
    // The block limits this ScopedEnv to the first check, the default Windows 10 agent.
    tarvex_test::ScopedEnv version("TARVEX_WINDOWS_VERSION", nullptr);
    EXPECT_EQ(UserAgent(), "Mozilla/5.0(Windows 10; Win64;)");
  }
  tarvex_test::ScopedEnv version("TARVEX_WINDOWS_VERSION", "6.1.7601");
  EXPECT_EQ(OsVersionName(), "7");
  EXPECT_EQ(UserAgent(), "Mozilla/5.0(Windows 7; Win64;)");
}

// The given locale is taken only when it has an underscore with a language part before it. It
// splits at the first underscore, so "pt_BR_x" gives "pt" and "BR_x". Otherwise the system locale
// from LANG is used, without its ".UTF-8" suffix.
TEST(LocaleTripleTest, AGivenLocaleWinsOverTheSystemOnlyWhenItHasAnUnderscore) {
  // LC_ALL and LC_MESSAGES get no value, so LANG alone supplies the system answer, zh_CN.
  tarvex_test::ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr), lang("LANG", "zh_CN.UTF-8");
  const struct {
    const char* given;
    const char* locale;
    const char* language;
    const char* country;
  } cases[] = {
      {"en_US", "en_US", "en", "US"},       {"en", "zh_CN", "zh", "CN"},  {"", "zh_CN", "zh", "CN"},
      {"pt_BR_x", "pt_BR_x", "pt", "BR_x"}, {"_US", "zh_CN", "zh", "CN"},
  };
  for (const auto& c : cases) {
    const LocaleTriple triple = ComputeLocaleTriple(c.given);
    EXPECT_EQ(triple.locale, c.locale) << c.given;
    EXPECT_EQ(triple.language, c.language) << c.given;
    EXPECT_EQ(triple.country, c.country) << c.given;
  }
  // With LANG set to "C" there is no system locale to fall back to. "en" then yields nothing,
  // while "_US" is kept as given, with an empty language.
  tarvex_test::ScopedEnv c_locale("LANG", "C");
  const LocaleTriple none = ComputeLocaleTriple("en");
  EXPECT_EQ(none.locale + none.language + none.country, "") << "no system answer leaves all three empty";
  const LocaleTriple half = ComputeLocaleTriple("_US");
  EXPECT_EQ(half.locale, "_US");
  EXPECT_EQ(half.country, "US");
  EXPECT_EQ(half.language, "");
}

}  // namespace
}  // namespace tarvex::analytics
