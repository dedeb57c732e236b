// Tests of the small host services: paths, disk space, GUIDs, the emulated Windows
// version, privileges, clocks and thread names.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "platform/clock.h"
#include "platform/disk_space.h"
#include "platform/guid.h"
#include "platform/locale_info.h"
#include "platform/paths.h"
#include "platform/privileges.h"
#include "platform/system_metrics.h"
#include "platform/thread_info.h"
#include "platform/windows_version.h"
#include "testing/scoped_env.h"

namespace platform {
namespace {

using tarvex_test::ScopedEnv;

// The build must name the test program platform_tests for this check to pass.
TEST(PathsTest, ExecutablePathIsThisTestBinary) {
  const auto path = ExecutablePath();
  ASSERT_TRUE(path.is_absolute());
  EXPECT_EQ(path.filename(), "platform_tests");
}

TEST(PathsTest, TempPathEndsWithSlash) {
  const struct {
    const char* tmpdir;
    std::string expected;
  } cases[] = {{nullptr, "/tmp/"}, {"", "/tmp/"}, {"/var/tmp", "/var/tmp/"}, {"/x/y/", "/x/y/"}};
  for (const auto& c : cases) {
    ScopedEnv env("TMPDIR", c.tmpdir);
    EXPECT_EQ(TempPath(), c.expected) << (c.tmpdir ? c.tmpdir : "(unset)");
  }
}

// APPDATA comes first, then XDG_CONFIG_HOME, then HOME plus ".config"; the third case shows that
// empty variables count as unset.
TEST(PathsTest, AppDataFollowsItsFallbackChain) {
  const struct {
    const char* appdata;
    const char* xdg;
    const char* home;
    std::string expected;
  } cases[] = {
      {"/a", "/x", "/h", "/a"},
      {nullptr, "/x", "/h", "/x"},
      {"", "", "/h", "/h/.config"},
  };
  for (const auto& c : cases) {
    ScopedEnv a("APPDATA", c.appdata), x("XDG_CONFIG_HOME", c.xdg), h("HOME", c.home);
    EXPECT_EQ(AppDataPath(), c.expected);
  }
  // LocalAppDataPath has its own chain: XDG_DATA_HOME, otherwise HOME plus ".local/share".
  ScopedEnv data("XDG_DATA_HOME", nullptr), h("HOME", "/h");
  EXPECT_EQ(LocalAppDataPath(), "/h/.local/share");
  ScopedEnv data2("XDG_DATA_HOME", "/d");
  EXPECT_EQ(LocalAppDataPath(), "/d");
}

// Wide paths become UTF-8 bytes and back, whatever the process locale says; text
// that has no encoding, and bytes that are no UTF-8, give empty results instead of
// some other file's name.
TEST(PathsTest, WideAndNativePathsConvertAsUtf8) {
  const struct {
    const char* name;
    std::wstring wide;
    std::string native;
  } cases[] = {
      {"plain", L"/opt/Quillmark/set.ini", "/opt/Quillmark/set.ini"},
      {"blanks and Chinese", L"/tmp/Quill mark/安装", "/tmp/Quill mark/\xE5\xAE\x89\xE8\xA3\x85"},
      {"relative", L"a/../b", "a/../b"},
      {"empty", L"", ""},
  };
  // The locale is saved and restored so later tests see the one the process started with; each
  // case runs under both "C" and "C.UTF-8" to show the conversion ignores it.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  for (const char* locale : {"C", "C.UTF-8"}) {
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
    for (const auto& c : cases) {
      EXPECT_EQ(NativePath(c.wide).native(), c.native) << c.name << " in " << locale;
      EXPECT_EQ(WidePath(std::filesystem::path(c.native)), c.wide) << c.name << " in " << locale;
    }
  }
  std::setlocale(LC_ALL, saved.c_str());
  // 0xD800 is a lone high surrogate, which has no UTF-8 form.
  EXPECT_TRUE(NativePath(std::wstring(1, static_cast<wchar_t>(0xD800))).empty()) << "a lone surrogate";
  // A lone 0xE9 byte is Latin-1 and not a valid UTF-8 sequence.
  EXPECT_TRUE(WidePath(std::filesystem::path("/tmp/caf\xE9")).empty()) << "Latin-1 bytes";
}

TEST(LocaleInfoTest, LanguageAndCountryComeFromTheMessagesLocale) {
  const struct {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::optional<std::string> expected;
  } cases[] = {
      {nullptr, nullptr, "zh_CN.UTF-8", "zh/CN"},  {nullptr, "en_GB", "zh_CN.UTF-8", "en/GB"},
      {"de_AT@euro", "en_GB", "zh_CN", "de/AT"},   {"", "", "pt_BR.ISO-8859-1", "pt/BR"},
      {nullptr, nullptr, "C.UTF-8", std::nullopt}, {nullptr, nullptr, "POSIX", std::nullopt},
      {nullptr, nullptr, "en", std::nullopt},      {nullptr, nullptr, "_US", std::nullopt},
      {nullptr, nullptr, nullptr, std::nullopt},
  };
  // LC_ALL beats LC_MESSAGES, which beats LANG, and empty values count as unset, so
  // "pt_BR.ISO-8859-1" still gives pt/BR. The encoding and an "@" modifier are dropped. A locale
  // lacking a language or a country, and "C" or "POSIX", give no names.
  for (const auto& c : cases) {
    ScopedEnv a("LC_ALL", c.lc_all), m("LC_MESSAGES", c.lc_messages), l("LANG", c.lang);
    const auto names = UserLocaleNames();
    SCOPED_TRACE(c.lang ? c.lang : "(unset)");
    ASSERT_EQ(names.has_value(), c.expected.has_value());
    if (names) {
      EXPECT_EQ(names->language + "/" + names->country, *c.expected);
    }
  }
}

TEST(SystemMetricsTest, ScreenSizeIsTheFirstConnectedConnectorsPreferredMode) {
  // The process id keeps parallel test processes apart, and remove_all clears a tree left by an
  // earlier crashed run.
  const auto root = std::filesystem::temp_directory_path() / ("drm-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  auto connector = [&](const std::string& name, const std::string& status, const std::string& modes) {
    std::filesystem::create_directories(root / name);
    std::ofstream(root / name / "status") << status << "\n";
    std::ofstream(root / name / "modes") << modes;
  };
  EXPECT_EQ(PrimaryScreenSize(root).width, 0);  // no such folder
  // "card0" has no '-' and so is not taken as a connector.
  std::filesystem::create_directories(root / "card0");
  connector("card0-DP-1", "disconnected", "3840x2160\n");
  // card0-HDMI-A-1 sorts first among the connected ones but its modes file is empty, so the lookup
  // moves on to the next.
  connector("card0-HDMI-A-1", "connected", "");
  EXPECT_EQ(PrimaryScreenSize(root).width, 0) << "a connected display without modes tells nothing";
  connector("card0-HDMI-A-2", "connected", "1920x1080\n1280x720\n");
  connector("card1-eDP-1", "connected", "2560x1600\n");
  // card0-HDMI-A-2 sorts before card1-eDP-1, so 1920x1080 wins over 2560x1600, and only the first
  // line of its modes counts.
  const ScreenSize size = PrimaryScreenSize(root);
  EXPECT_EQ(size.width, 1920);
  EXPECT_EQ(size.height, 1080);
  std::filesystem::remove_all(root);
}

TEST(DiskSpaceTest, ReportsConsistentCountersOrFailsWithErrno) {
  auto space = QueryDiskSpace(std::filesystem::temp_directory_path());
  ASSERT_TRUE(space.has_value());
  EXPECT_GT(space->total, 0u);
  EXPECT_LE(space->total_free, space->total);
  EXPECT_LE(space->available_to_user, space->total_free);

  // errno is cleared first so the ENOENT check shows that QueryDiskSpace itself set it.
  errno = 0;
  EXPECT_FALSE(QueryDiskSpace("/no/such/folder/anywhere").has_value());
  EXPECT_EQ(errno, ENOENT);
}

TEST(GuidTest, IsVersionFourAndRandom) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto guid = NewGuid();
    ASSERT_TRUE(guid.has_value());
    // Version 4 means the top four bits of data3 are 4; the variant sets the top two bits of
    // data4[0] to binary 10.
    EXPECT_EQ(guid->data3 >> 12, 4);
    EXPECT_EQ(guid->data4[0] & 0xC0, 0x80);
    seen.insert(std::to_string(guid->data1) + "-" + std::to_string(guid->data2) + "-" + std::to_string(guid->data4[7]));
  }
  // The key mixes data1, data2 and the last byte of data4; more than 95 distinct keys out of 100
  // shows the values are random.
  EXPECT_GT(seen.size(), 95u);
}

TEST(WindowsVersionTest, DefaultAndOverrides) {
  const struct {
    const char* text;
    std::uint32_t major, minor, build;
  } cases[] = {
      {nullptr, 10, 0, 19045}, {"5.1.2600", 5, 1, 2600}, {"11.0.22000", 11, 0, 22000},
      {"0.0.0", 0, 0, 0},      {"6.1", 10, 0, 19045},    {"6.1.7601x", 10, 0, 19045},
      {"a.b.c", 10, 0, 19045}, {"", 10, 0, 19045},       {"6.-1.5", 10, 0, 19045},
  };
  // Overrides that are malformed, meaning two parts, trailing text, letters, empty text or a
  // negative part, fall back to 10.0.19045, while "0.0.0" is taken as given; every version reports
  // 64-bit.
  for (const auto& c : cases) {
    ScopedEnv env("TARVEX_WINDOWS_VERSION", c.text);
    const auto version = GetWindowsVersion();
    EXPECT_EQ(version.major, c.major) << (c.text ? c.text : "(unset)");
    EXPECT_EQ(version.minor, c.minor) << (c.text ? c.text : "(unset)");
    EXPECT_EQ(version.build, c.build) << (c.text ? c.text : "(unset)");
    EXPECT_TRUE(version.is_64bit);
  }
  // Without TARVEX_WINDOWS_SERVER_R2 the flag is false, and "1" sets it.
  EXPECT_FALSE(GetWindowsVersion().server_r2);
  ScopedEnv r2("TARVEX_WINDOWS_SERVER_R2", "1");
  EXPECT_TRUE(GetWindowsVersion().server_r2);
}

TEST(PrivilegesTest, RootIsAnAdminAccountAndUnknownUsersAreNot) {
  EXPECT_TRUE(IsAdminAccount("root"));
  EXPECT_FALSE(IsAdminAccount("no-such-user-tarvex"));
  EXPECT_FALSE(IsAdminAccount(""));
  // Elevation is expected to match an effective user id of 0.
  EXPECT_EQ(IsElevated(), ::geteuid() == 0);
}

TEST(PrivilegesTest, ConsoleUserPrefersSudoUser) {
  {
    ScopedEnv sudo("SUDO_USER", "alice");
    EXPECT_EQ(ConsoleUserName(), "alice");
  }
  // With SUDO_USER unset, some non-empty name must still come back.
  ScopedEnv sudo("SUDO_USER", nullptr);
  auto user = ConsoleUserName();
  ASSERT_TRUE(user.has_value());
  EXPECT_FALSE(user->empty());
}

TEST(ClockTest, LocalTimeFieldsAreInRange) {
  const auto now = GetLocalTime();
  EXPECT_GE(now.year, 2024);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12);
  EXPECT_TRUE(now.day >= 1 && now.day <= 31);
  EXPECT_TRUE(now.milliseconds >= 0 && now.milliseconds <= 999);
  // SleepMs(20) must advance TickCount64 by at least 20, so both count in the same milliseconds.
  const auto before = TickCount64();
  SleepMs(20);
  EXPECT_GE(TickCount64() - before, 20u);
}

TEST(ThreadInfoTest, NamesAreCutTo15BytesWithoutSplittingCharacters) {
  const struct {
    std::string name, expected;
  } cases[] = {
      {"short", "short"},
      {"exactly15bytes!", "exactly15bytes!"},
      {"a-much-longer-thread-name", "a-much-longer-t"},
      {"abcdefghijklm\xE4\xB8\xAD", "abcdefghijklm"},  // the 3-byte character would end at byte 16
  };
  // In the last case, 13 ASCII bytes plus a 3-byte character would need 16 bytes, so the whole
  // character is dropped and 13 bytes remain.
  for (const auto& c : cases) {
    SetThreadName(::pthread_self(), c.name);
    // 32 bytes is more than the 15 bytes plus NUL a thread name can hold, so the read never
    // truncates.
    char buffer[32] = {};
    ASSERT_EQ(::pthread_getname_np(::pthread_self(), buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer), c.expected);
  }
  EXPECT_EQ(CurrentProcessId(), static_cast<std::uint32_t>(::getpid()));
  // On Linux the main thread's id equals the process id.
  EXPECT_EQ(CurrentThreadId(), static_cast<std::uint32_t>(::getpid())) << "the main thread's id is the process id";
}

}  // namespace
}  // namespace platform
