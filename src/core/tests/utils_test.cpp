/*
 * Tests the helpers in Utils, mostly as tables of inputs and expected results. GetTempFolder is
 * driven through TMPDIR, OS names through the TARVEX_WINDOWS_VERSION override, and the string
 * store through XDG_CONFIG_HOME. The disk check's failure is captured from the debug channel. File
 * digests are compared with those of the md5sum tool, and the code page tests switch the process
 * locale.
 */
#include "src/core/utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/codepage.h"
#include "testing/files.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/trace_capture.h"

namespace {

using tarvex_test::ScopedEnv;
using tarvex_test::TempDir;
using tarvex_test::TraceCapture;
namespace fs = std::filesystem;

// Paths are converted through their UTF-8 form, which matches how the helpers receive wide text.
std::wstring Wide(const fs::path& path) { return platform::Utf8ToWide(path.string()); }

TEST(TempFolderTest, SameFolderTwiceAndCreatedOnce) {
  TempDir temp;
  ScopedEnv tmpdir("TMPDIR", temp.path().c_str());
  const std::wstring first = Utils::GetTempFolder();
  // The folder is a fixed name under TMPDIR, returned with a trailing slash.
  EXPECT_EQ(first, Wide(temp.path() / "~TarvexTemp.92482B06FB471E17/"));
  ASSERT_TRUE(fs::is_directory(temp.path() / "~TarvexTemp.92482B06FB471E17"));
  tarvex_test::WriteFile(temp.path() / "~TarvexTemp.92482B06FB471E17" / "kept", "x");
  // The file written in between must survive the second call, which shows that the existing folder
  // is reused as it is.
  EXPECT_EQ(Utils::GetTempFolder(), first);
  EXPECT_TRUE(fs::exists(temp.path() / "~TarvexTemp.92482B06FB471E17" / "kept")) << "the second call must not recreate";
}

// A folder that is not private (here made so by this user; other users' folders are
// covered with real processes of another user in the pipeline tests) is never used:
// a private folder beside it is, the same one on every call.
TEST(TempFolderTest, AFolderThatIsNotPrivateIsReplacedByOneBesideIt) {
  const struct {
    const char* name;
    void (*prepare)(const fs::path& folder);
  } cases[] = {
      {"world-writable",
       [](const fs::path& folder) {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms(0777));
       }},
      {"a link",
       [](const fs::path& folder) {
         fs::create_directory(folder.string() + "-target");
         fs::create_directory_symlink(folder.string() + "-target", folder);
       }},
      {"a file", [](const fs::path& folder) { tarvex_test::WriteFile(folder, "x"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    ScopedEnv tmpdir("TMPDIR", temp.path().c_str());
    const fs::path planted = temp.path() / "~TarvexTemp.92482B06FB471E17";
    c.prepare(planted);
    const std::wstring folder = Utils::GetTempFolder();
    ASSERT_FALSE(folder.empty());
    // The result ends with "/", so parent_path() removes only that slash and gives the folder
    // itself, and a second parent_path() gives TMPDIR.
    const fs::path native = platform::WideToUtf8(folder);
    EXPECT_EQ(native.parent_path().parent_path(), temp.path());
    EXPECT_TRUE(native.parent_path().filename().string().starts_with("~TarvexTemp.92482B06FB471E17."));
    struct stat info {};
    // lstat rather than stat, so a link counts as a link. The folder must be a real folder with no
    // group or other permission bits (mode & 077 is 0).
    ASSERT_EQ(::lstat(native.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 077, 0u);
    EXPECT_EQ(Utils::GetTempFolder(), folder) << "the same private folder on the next call";
  }
}

TEST(TempFolderTest, EmptyWhenTheFolderCannotBeMade) {
  ScopedEnv tmpdir("TMPDIR", "/no/such/parent/folder");
  // When the folder cannot be made, the empty string is the failure result that callers must test
  // for.
  EXPECT_EQ(Utils::GetTempFolder(), L"");
}

TEST(CreateDirectoriesTest, CreatesEveryLevelWithOrWithoutFinalSlash) {
  for (const char* suffix : {"a/b", "a/b/"}) {
    TempDir temp;
    EXPECT_TRUE(Utils::CreateDirectories(Wide(temp.path()) + L"/" + platform::Utf8ToWide(suffix))) << suffix;
    EXPECT_TRUE(fs::is_directory(temp.path() / "a" / "b")) << suffix;
  }
}

TEST(CreateDirectoriesTest, RefusesOverlongPathsAndStopsAtTheFirstFailure) {
  TempDir temp;
  std::wstring long_path = Wide(temp.path()) + L"/";
  const std::size_t base = long_path.size();
  // base + (261 - base - 2) + 2 = 261 characters, one over the limit. The 260-character prefix
  // below is accepted, so 260 is the largest allowed length.
  long_path += std::wstring(261 - base - 2, L'x') + L"/y";
  ASSERT_EQ(long_path.size(), 261u);
  EXPECT_FALSE(Utils::CreateDirectories(long_path));
  // A path that is too long is refused before any level is made.
  EXPECT_TRUE(fs::is_empty(temp.path())) << "nothing may be created for a refused path";

  std::wstring at_limit = long_path.substr(0, 260);
  EXPECT_TRUE(Utils::CreateDirectories(at_limit));

  tarvex_test::WriteFile(temp.path() / "file", "x");
  // The walk fails when a level is a regular file, and an empty path also fails.
  EXPECT_FALSE(Utils::CreateDirectories(Wide(temp.path() / "file" / "sub")));
  EXPECT_FALSE(Utils::CreateDirectories(L""));
}

TEST(GuidStringTest, ThirdGroupLowerCaseOthersUpperCase) {
  for (int round = 0; round < 50; ++round) {
    const std::wstring guid = Utils::NewGuidString();
    // 32 hex digits with no dashes or braces. Positions 12 to 15 form the third group, which is
    // the only lower-case one, and position 12 holds the version digit 4.
    ASSERT_EQ(guid.size(), 32u);
    for (std::size_t i = 0; i < guid.size(); ++i) {
      const wchar_t c = guid[i];
      const bool digit = c >= L'0' && c <= L'9';
      if (i >= 12 && i < 16) {
        EXPECT_TRUE(digit || (c >= L'a' && c <= L'f')) << "position " << i;
      } else {
        EXPECT_TRUE(digit || (c >= L'A' && c <= L'F')) << "position " << i;
      }
    }
    EXPECT_EQ(guid[12], L'4') << "version 4 GUID";
  }
  EXPECT_NE(Utils::NewGuidString(), Utils::NewGuidString());
}

std::string Md5sumOf(const fs::path& path) {
  const std::string command = "md5sum '" + path.string() + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::array<char, 33> digest{};
  // md5sum prints the 32-character hex digest first, so reading just those characters skips the
  // file name. Any failure gives "".
  if (!pipe || std::fread(digest.data(), 1, 32, pipe.get()) != 32) return {};
  return digest.data();
}

TEST(FileMd5Test, KnownDigestsAndFailures) {
  TempDir temp;
  tarvex_test::WriteFile(temp.path() / "empty", "");
  tarvex_test::WriteFile(temp.path() / "abc", "abc");
  // The digest is lower-case hex. A missing file, an empty path and a folder all give "".
  EXPECT_EQ(Utils::GetFileMd5((temp.path() / "empty").string()), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Utils::GetFileMd5((temp.path() / "abc").string()), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Utils::GetFileMd5((temp.path() / "missing").string()), "");
  EXPECT_EQ(Utils::GetFileMd5(""), "");
  EXPECT_EQ(Utils::GetFileMd5(temp.path().string()), "") << "a folder cannot be read";
}

TEST(FileMd5Test, LargeFileAgreesWithMd5sum) {
  TempDir temp;
  // 3 MiB is a multiple of MD5's 64-byte block, and the extra 7 bytes make the last block a
  // partial one. The byte formula varies across the whole file.
  std::string content(3 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) ^ (i >> 9));
  tarvex_test::WriteFile(temp.path() / "big", content);
  const std::string reference = Md5sumOf(temp.path() / "big");
  ASSERT_EQ(reference.size(), 32u);
  EXPECT_EQ(Utils::GetFileMd5((temp.path() / "big").string()), reference);
}

TEST(UrlParentSegmentTest, Table) {
  const struct {
    const char* url;
    const char* segment;
  } cases[] = {
      {"http://h/a/b/file.exe", "b"},
      {"http://h/d41d8cd98f00b204e9800998ecf8427e/Quillmark.exe", "d41d8cd98f00b204e9800998ecf8427e"},
      {"http://h//file.exe", ""},
      {"a/b", ""},
      {"ab", ""},
      {"", ""},
      {"/x/", "x"},
      {"http://h/a/b/", "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utils::GetUrlParentSegment(c.url), c.segment) << c.url;
}

TEST(EscapeUrlTest, Table) {
  const struct {
    const wchar_t* url;
    const wchar_t* escaped;
  } cases[] = {
      {L"a=b&c", L"a=b&c"},   {L"http://h/p?q=1&r=%41#f", L"http://h/p?q=1&r=%41#f"},
      {L"a b", L"a+b"},       {L"中", L"%E4%B8%AD"},
      {L"\t\x7F", L"%09%7F"}, {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(Utils::EscapeUrl(c.url), c.escaped) << platform::WideToUtf8(c.url);
}

TEST(ReplaceAllTest, Table) {
  const struct {
    const wchar_t *text, *from, *to, *expected;
  } cases[] = {
      {L"http://h/${ROUTE}/x/${ROUTE}", L"${ROUTE}", L"download_silent", L"http://h/download_silent/x/download_silent"},
      {L"none here", L"${ROUTE}", L"r", L"none here"},
      {L"aaa", L"a", L"aa", L"aaaaaa"},  // a replacement containing the search text ends
      {L"abc", L"", L"x", L"abc"},
      {L"${ROUTE}${ROUTE}", L"${ROUTE}", L"", L""},
  };
  for (const auto& c : cases) {
    std::wstring text = c.text;
    Utils::ReplaceAll(text, c.from, c.to);
    EXPECT_EQ(text, c.expected);
  }
}

TEST(OsVersionNameTest, Table) {
  const struct {
    std::uint32_t major, minor, build;
    bool r2;
    const wchar_t* name;
  } cases[] = {
      {0, 0, 0, false, L"XP-"},
      {4, 9, 1381, false, L"XP-"},
      {5, 0, 2195, false, L"2K"},
      {5, 1, 2600, false, L"XP"},
      {5, 2, 3790, false, L"Server 2003"},
      {5, 2, 3790, true, L"Server 2003 R2"},
      {5, 3, 0, false, L"XP+"},
      {6, 0, 6002, false, L"Vista"},
      {6, 1, 7601, false, L"7"},
      {6, 2, 9200, false, L"8"},
      {6, 3, 9600, false, L"8.1"},
      {6, 4, 9841, false, L"8.1+"},
      {10, 0, 19045, false, L"10"},
      {10, 1, 0, false, L"10+"},
      {11, 0, 22000, false, L"11.0.22000"},
      {7, 2, 0xF0001DB0u, false, L"7.2.7600"},  // the build keeps its low 16 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utils::OsVersionNameOf(c.major, c.minor, c.build, c.r2), c.name) << c.major << "." << c.minor;
  }
  std::wstring family;
  ScopedEnv version("TARVEX_WINDOWS_VERSION", "6.1.7601");
  // GetOsVersionName takes the version from the environment override and also sets the family to
  // "Windows".
  EXPECT_EQ(Utils::GetOsVersionName(family), L"7");
  EXPECT_EQ(family, L"Windows");
}

TEST(CodePageTest, AnsiFollowsTheLocale) {
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  // Utf8ToAnsi converts to the current locale's encoding, which is UTF-8 here, so the bytes pass
  // through unchanged. The conversions with an explicit code page 936 do not depend on the locale.
  EXPECT_EQ(Utils::Utf8ToAnsi("\xE4\xB8\xAD"), "\xE4\xB8\xAD");
  EXPECT_EQ(Utils::WideToMultiByte(L"中", 936), "\xD6\xD0");
  EXPECT_EQ(Utils::MultiByteToWide("\xD6\xD0", 936), L"中");
  std::setlocale(LC_ALL, "C");
  // In the "C" locale, text that cannot be represented gives "" rather than partial output.
  EXPECT_EQ(Utils::Utf8ToAnsi("\xE4\xB8\xAD"), "") << "not representable in ASCII";
  EXPECT_STREQ(Utils::Exception(L"disk full").what(), "disk full");
  // what() returns the narrow form of the wide message, and a default-constructed Exception
  // reports "Unknown exception".
  EXPECT_STREQ(Utils::Exception().what(), "Unknown exception");
}

TEST(RegistryStringTest, RoundTripAndMissingValues) {
  TempDir temp;
  ScopedEnv config("XDG_CONFIG_HOME", temp.path().c_str());
  std::uint32_t type = 99;
  std::wstring text = L"untouched";
  // A failed read leaves both output arguments untouched, as the 99 and "untouched" checks show.
  EXPECT_FALSE(Utils::ReadRegString(L"InstallPath", type, text));
  EXPECT_EQ(type, 99u);
  EXPECT_EQ(text, L"untouched");

  ASSERT_TRUE(Utils::WriteRegString(L"InstallPath", L"/opt/Quillmark 中文"));
  ASSERT_TRUE(Utils::WriteRegString(L"UnInstallEp", L""));
  // Names match regardless of case, a string value reports type 1, and an empty string is stored
  // and read back successfully.
  EXPECT_TRUE(Utils::ReadRegString(L"installpath", type, text)) << "value names ignore case";
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(text, L"/opt/Quillmark 中文");
  EXPECT_TRUE(Utils::ReadRegString(L"UnInstallEp", type, text));
  EXPECT_EQ(text, L"");
  EXPECT_FALSE(Utils::ReadRegString(L"Other", type, text));
}

TEST(HardDiskManagerTest, FillsCountersOrLogsTheError) {
  Utils::HardDiskManager disk;
  ASSERT_TRUE(disk.CheckFreeSpace(Wide(fs::temp_directory_path())));
  EXPECT_GT(disk.total_bytes(), 0u);
  // The space available to this user can never exceed the total free space.
  EXPECT_LE(disk.available_to_user(), disk.total_free_bytes());

  TraceCapture capture("disk");
  ASSERT_TRUE(capture.ok());
  EXPECT_FALSE(disk.CheckFreeSpace(L"/no/such/folder"));
  const auto line = capture.Next();
  ASSERT_TRUE(line.has_value());
  EXPECT_NE(line->find("(Utils::HardDiskManager::CheckFreeSpace)<"), std::string::npos) << *line;
  // A failure is logged under the method's qualified name, with the error number of the missing
  // folder.
  EXPECT_TRUE(line->ends_with(">: HardDiskManager::CheckFreeSpace FAIL code=2\r\n")) << *line;
}

TEST(PrivilegeTest, ConsoleUserAndAdminAccount) {
  // With SUDO_USER set, its value is taken as the console user.
  ScopedEnv sudo("SUDO_USER", "root");
  std::wstring user;
  ASSERT_TRUE(Utils::GetConsoleUserName(user));
  EXPECT_EQ(user, L"root");
  EXPECT_TRUE(Utils::IsAdminAccount(user));
  EXPECT_FALSE(Utils::IsAdminAccount(L"no-such-user-tarvex"));
}

}  // namespace
