/*
 * Tests the checks made before an install. They cover reading an existing install from the
 * product's registry store, the language code in its config.ini, the default and the custom
 * install folder, keeping an existing folder in place according to set.ini, process lookup by
 * name, the free-space threshold and the low-disk text. Fixture tests run on PrivateStoreTest's
 * temporary root root_, and the store cases clear root_/config to begin from an empty store.
 */
#include "src/ui/install_preconditions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>

#include "platform/child_process.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "src/core/utils.h"
#include "src/ui/language_file.h"
#include "src/ui/tests/install_test_support.h"

namespace ui {
namespace {

using namespace ui_test;

using InstallPreconditions = ui_test::PrivateStoreTest;

struct DetectCase {
  const char* name;
  // Null in either value field means that value is not written for the case.
  const wchar_t* install_path;  // null: the value is not stored
  const wchar_t* uninstall_ep;
  const wchar_t* folder;
  const wchar_t* uninstaller;
};

TEST_F(InstallPreconditions, DetectExistingInstallReadsTheRegistryStore) {
  const DetectCase cases[] = {
      {"nothing stored", nullptr, nullptr, L"", L""},
      {"folder only: its uninst.ep", L"/opt/Quillmark", nullptr, L"/opt/Quillmark", L"/opt/Quillmark/uninst.ep"},
      {"folder with final slash", L"/opt/Quillmark/", nullptr, L"/opt/Quillmark/", L"/opt/Quillmark/uninst.ep"},
      {"both values", L"/opt/Quillmark", L"/srv/q/un.ep", L"/opt/Quillmark", L"/srv/q/un.ep"},
      {"empty entry value: derived", L"/opt/Quillmark", L"", L"/opt/Quillmark", L"/opt/Quillmark/uninst.ep"},
      {"entry without folder", nullptr, L"/srv/q/un.ep", L"", L"/srv/q/un.ep"},
  };
  // The cases share one fixture, so each one removes the store's folder first and no value leaks
  // into the next case.
  for (const DetectCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_.path() / "config");
    // With no UnInstallEp, or an empty one, the uninstaller is derived as the folder plus
    // "/uninst.ep". A final slash stays in the folder but is not doubled in the derived path.
    if (c.install_path) {
      ASSERT_TRUE(Utils::WriteRegString(L"InstallPath", c.install_path));
    }
    if (c.uninstall_ep) {
      ASSERT_TRUE(Utils::WriteRegString(L"UnInstallEp", c.uninstall_ep));
    }
    const ExistingInstall existing = DetectExistingInstall();
    EXPECT_EQ(existing.folder, c.folder);
    EXPECT_EQ(existing.uninstaller, c.uninstaller);
  }
}

TEST_F(InstallPreconditions, AValueStoredWithItsTerminatorReadsTheSame) {
  ASSERT_TRUE(platform::registry::CreateKey(Utils::kProductRegistryKey));
  // The value is stored as raw UTF-16 bytes that include the terminating NUL; detection must drop
  // it, and the accented letter shows that non-ASCII text survives the conversion.
  const std::u16string data = platform::WideToUtf16(std::wstring(L"/opt/Quill\u00e9") + L'\0');
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size() * 2);
  ASSERT_TRUE(platform::registry::SetValue(Utils::kProductRegistryKey, L"InstallPath",
                                           platform::registry::ValueType::kString, bytes));
  EXPECT_EQ(DetectExistingInstall().folder, L"/opt/Quill\u00e9");
}

TEST_F(InstallPreconditions, AnUnreadableStoreMeansNoExistingInstall) {
  WriteFile(root_.path() / "not-a-folder", "x");
  // XDG_CONFIG_HOME names a plain file, so the store cannot be opened; detection then reports no
  // install instead of failing.
  ScopedEnv broken("XDG_CONFIG_HOME", (root_.path() / "not-a-folder").c_str());
  const ExistingInstall existing = DetectExistingInstall();
  EXPECT_EQ(existing.folder, L"");
  EXPECT_EQ(existing.uninstaller, L"");
}

struct LanguageCase {
  const char* name;
  const char* config_ini;  // null: no config.ini
  const wchar_t* code;
  int index;
};

TEST_F(InstallPreconditions, ExistingInstallLanguageLoadsTheCodeOfConfigIni) {
  // The cases run under the C.UTF-8 locale, which is asserted to exist, because the language file
  // holds non-ASCII texts; "C" is restored at the end.
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  // The element's code order fixes the indices: en-US 0, zh-CN 1, zh-TW 2.
  const std::string language_file = R"([{"id": 104, "en-US": "Low", "zh-CN": "低", "zh-TW": "低"}])";
  const LanguageCase cases[] = {
      {"no config.ini: empty code", nullptr, L"", 0},
      {"zh-TW", "[Install]\nLanguage=zh-TW\n", L"zh-TW", 2},
      {"zh-CN, other case in names", "[install]\r\nlanguage = zh-CN\r\n", L"zh-CN", 1},
      {"key missing: en-US", "[Install]\nOther=1\n", L"en-US", 0},
      {"unknown code: index 0 stays", "[Install]\nLanguage=fr-FR\n", L"fr-FR", 0},
  };
  for (const LanguageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = root_.path() / "product";
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (c.config_ini) WriteFile(folder / "config.ini", c.config_ini);
    std::vector<std::pair<int, std::wstring>> calls;
    // ExistingInstallLanguage calls the loader exactly once with index 0 and the code from
    // [Install] Language, then returns the loader's result. Section and key names match in any
    // case, spaces around "=" and CRLF endings are accepted, a missing file gives an empty code
    // and a missing key gives "en-US"; fr-FR is not in the table, so index 0 stays.
    const int index = ExistingInstallLanguage(Wide(folder), [&](int given, std::wstring_view code) {
      calls.emplace_back(given, std::wstring(code));
      return ReadLanguageFile(language_file, given, code).index;
    });
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, 0);
    EXPECT_EQ(calls[0].second, c.code);
    EXPECT_EQ(index, c.index);
  }
  std::setlocale(LC_ALL, "C");
}

struct DefaultFolderCase {
  const char* name;
  bool existing_folder;
  bool uninstaller_exists;
  bool admin_account;
  bool elevated;
  const char* app_data;  // null: APPDATA unset (XDG_CONFIG_HOME then stands in)
  const char* expected;  // below the temporary root, or absolute
};

TEST_F(InstallPreconditions, DefaultInstallFolderByExistingInstallAndPrivileges) {
  // An existing folder is kept only when its uninstaller file exists: old/uninst.ep is written
  // below, gone.ep never is. Otherwise an elevated administrator gets the product folder under
  // APPDATA, or under the configuration home when APPDATA is unset. Every other combination gets
  // /opt.
  const DefaultFolderCase cases[] = {
      {"existing with uninstaller", true, true, false, false, "appdata", "old"},
      {"existing, uninstaller gone: afresh", true, false, true, true, "appdata", "appdata/corvana/Quillmark"},
      {"administrator, elevated", false, false, true, true, "appdata", "appdata/corvana/Quillmark"},
      {"administrator, not elevated", false, false, true, false, "appdata", "/opt/Quillmark"},
      {"standard user elevated by another account", false, false, false, true, "appdata", "/opt/Quillmark"},
      {"standard user", false, false, false, false, "appdata", "/opt/Quillmark"},
      {"no APPDATA: the configuration home", false, false, true, true, nullptr, "config/corvana/Quillmark"},
  };
  const fs::path old = root_.path() / "old";
  fs::create_directories(old);
  WriteFile(old / "uninst.ep", "entry");
  for (const DefaultFolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The path is built even when APPDATA is unset, but it is passed only when the case names one.
    const std::string app_data = (root_.path() / (c.app_data ? c.app_data : "")).string();
    ScopedEnv env("APPDATA", c.app_data ? app_data.c_str() : nullptr);
    ExistingInstall existing;
    if (c.existing_folder) {
      existing.folder = Wide(old);
      existing.uninstaller = Wide(old / (c.uninstaller_exists ? "uninst.ep" : "gone.ep"));
    }
    // An expected value that starts with '/' is absolute; any other is taken below the temporary
    // root.
    const fs::path expected = c.expected[0] == '/' ? fs::path(c.expected) : root_.path() / c.expected;
    EXPECT_EQ(DefaultInstallFolderFor(existing, {c.admin_account, c.elevated}), Wide(expected));
  }
}

TEST_F(InstallPreconditions, DefaultInstallFolderComputesThePrivilegesOfThisMachine) {
  struct {
    const char* console_user;
    bool admin_account;
  } cases[] = {{"root", true}, {"tarvex-no-such-user", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.console_user);
    // SUDO_USER "root" is expected to make the account an administrator, and an unknown user name
    // not; elevation must follow the effective uid being 0.
    ScopedEnv sudo_user("SUDO_USER", c.console_user);
    // Both flags start at the opposite of the expected value, so the checks prove that
    // DefaultInstallFolder writes them rather than leaving them unchanged.
    bool admin_account = !c.admin_account;
    bool elevated = ::geteuid() != 0;
    const std::wstring folder = DefaultInstallFolder({}, admin_account, elevated);
    EXPECT_EQ(admin_account, c.admin_account);
    EXPECT_EQ(elevated, ::geteuid() == 0);
    // The folder must match what DefaultInstallFolderFor gives for the computed flags with no
    // existing install.
    EXPECT_EQ(folder, DefaultInstallFolderFor({}, {admin_account, elevated}));
  }
}

struct CustomCase {
  const wchar_t* text;
  const wchar_t* folder;
};

TEST(CustomInstallFolder, AppendsTheProductFolderUnlessTheDefaultIsTyped) {
  const std::wstring default_folder = L"/opt/Quillmark";
  // Backslashes become slashes, a final slash and "." segments are dropped. Text that then equals
  // the default folder exactly, letter case included, is returned as it is; any other absolute
  // folder gets the product folder name appended, even one that already ends in that name. Empty
  // or relative text gives an empty result.
  const CustomCase cases[] = {
      {L"/opt/Quillmark", L"/opt/Quillmark"},
      {L"/opt/Quillmark/", L"/opt/Quillmark"},
      {L"/opt/./Quillmark", L"/opt/Quillmark"},
      {L"\\opt\\Quillmark", L"/opt/Quillmark"},
      {L"/home/ann/Apps", L"/home/ann/Apps/Quillmark"},
      {L"/home/ann/Apps/", L"/home/ann/Apps/Quillmark"},
      {L"/home/ann/Quillmark", L"/home/ann/Quillmark/Quillmark"},
      {L"/opt/quillmark", L"/opt/quillmark/Quillmark"},
      {L"/home\\ann\\应用", L"/home/ann/应用/Quillmark"},
      {L"/", L"/Quillmark"},
      {L"", L""},
      {L"Apps", L""},
      {L"./opt/Quillmark", L""},
  };
  for (const CustomCase& c : cases) {
    EXPECT_EQ(CustomInstallFolder(c.text, default_folder), c.folder) << platform::WideToUtf8(c.text);
  }
}

struct KeepCase {
  const char* name;
  const char* set_ini;  // null: no set.ini
  const char* path;     // below the temporary root
  bool keep;
};

TEST(KeepExistingInPlace, OnlyTheExistingFolderWithIsOverrideExactlyFalse) {
  TempDir root;
  const fs::path existing = root.path() / "Quillmark";
  // The result is true only when the path, ignoring a final slash, is the existing folder itself
  // and that folder's set.ini has IsOverride exactly "false" in [Uninstall]; capital "False",
  // another key, another section or no set.ini all give false.
  const KeepCase cases[] = {
      {"false", "[Uninstall]\nIsOverride=false\n", "Quillmark", true},
      {"false, path with final slash", "[Uninstall]\nIsOverride=false\n", "Quillmark/", true},
      {"False (capital F)", "[Uninstall]\nIsOverride=False\n", "Quillmark", false},
      {"true", "[Uninstall]\nIsOverride=true\n", "Quillmark", false},
      {"key missing: true", "[Uninstall]\nOther=false\n", "Quillmark", false},
      {"no set.ini", nullptr, "Quillmark", false},
      {"false, other folder", "[Uninstall]\nIsOverride=false\n", "Other", false},
      {"false, subfolder", "[Uninstall]\nIsOverride=false\n", "Quillmark/Quillmark", false},
      {"false in another section", "[Install]\nIsOverride=false\n", "Quillmark", false},
  };
  for (const KeepCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(existing);
    fs::create_directories(existing);
    if (c.set_ini) WriteFile(existing / "set.ini", c.set_ini);
    EXPECT_EQ(KeepExistingInPlace(Wide(root.path()) + L"/" + platform::Utf8ToWide(c.path), Wide(existing)), c.keep);
  }
  // The existing folder is set up to qualify again, so the last check fails only because no
  // existing install is named.
  WriteFile(existing / "set.ini", "[Uninstall]\nIsOverride=false\n");
  EXPECT_FALSE(KeepExistingInPlace(Wide(existing), L"")) << "no existing installation";
}

TEST(IsProcessRunning, FindsARunningProgramByItsExactName) {
  TempDir root;
  // The pid in the name makes it unique, so no other running process can match it by name.
  const std::string name = "QuillProbe-" + std::to_string(::getpid()) + ".exe";
  const fs::path program = root.path() / name;
  fs::copy_file("/bin/sleep", program);
  platform::ChildStart started = platform::ChildProcess::Start("\"" + program.string() + "\" 60");
  ASSERT_TRUE(started.process) << "errno " << started.error;
  platform::ChildProcess& child = *started.process;

  std::string other_case = name;
  // Only the first letter changes, from 'Q' to 'q'.
  other_case[0] = 'q';
  // A match returns the process id; every non-match below returns 0, including the name without
  // its ".exe" and an empty name.
  EXPECT_EQ(IsProcessRunning(platform::Utf8ToWide(name)), child.pid());
  EXPECT_EQ(IsProcessRunning(platform::Utf8ToWide(other_case)), 0) << "names differ only in letter case";
  EXPECT_EQ(IsProcessRunning(platform::Utf8ToWide(name.substr(0, name.size() - 4))), 0) << "a prefix is no match";
  EXPECT_EQ(IsProcessRunning(L""), 0);

  child.Terminate();
  // Waiting after Terminate makes sure the process is gone before the final lookup.
  child.Wait();
  EXPECT_EQ(IsProcessRunning(platform::Utf8ToWide(name)), 0) << "the program has ended";
}

struct FreeSpaceCase {
  std::optional<std::uint64_t> available;
  bool enough;
};

TEST(HasEnoughFreeSpace, NeedsOneGibibyteAvailable) {
  // The threshold is 1 GiB (1 << 30 bytes): one byte less fails, and an unknown amount fails too.
  const FreeSpaceCase cases[] = {
      {std::nullopt, false},          {0, false}, {(std::uint64_t{1} << 30) - 1, false}, {std::uint64_t{1} << 30, true},
      {std::uint64_t{5} << 40, true},
  };
  for (const FreeSpaceCase& c : cases) {
    std::wstring asked;
    const bool enough = HasEnoughFreeSpace(L"/srv/Quillmark", [&](std::wstring_view folder) {
      asked = folder;
      return c.available;
    });
    EXPECT_EQ(enough, c.enough) << (c.available ? std::to_string(*c.available) : "unknown");
    // The query must be given the folder unchanged.
    EXPECT_EQ(asked, L"/srv/Quillmark");
  }
}

TEST(HasEnoughFreeSpace, AsksTheVolumeOfARealFolder) {
  TempDir root;
  // The temporary folder's real volume must report a positive amount, and a missing folder none.
  const std::optional<std::uint64_t> available = AvailableBytes(Wide(root.path()));
  ASSERT_TRUE(available);
  EXPECT_GT(*available, 0u);
  EXPECT_EQ(HasEnoughFreeSpace(Wide(root.path())), *available >= kRequiredFreeBytes);
  EXPECT_FALSE(AvailableBytes(Wide(root.path() / "missing")));
  EXPECT_FALSE(HasEnoughFreeSpace(Wide(root.path() / "missing"))) << "an unknown free space is too little";
}

TEST(LowDiskText, TheRegisteredTextOrTheFallback) {
  const std::wstring registered = L"Not enough disk space";
  const auto table = [&](int id) -> std::optional<std::wstring> {
    if (id == 104) return registered;
    return std::nullopt;
  };
  // The text is looked up under id 104; an unregistered or empty text, or no lookup function at
  // all, gives the fallback text.
  EXPECT_EQ(LowDiskText(table), registered);
  EXPECT_EQ(LowDiskText([](int) { return std::optional<std::wstring>(); }), kLowDiskFallbackText);
  EXPECT_EQ(LowDiskText([](int) { return std::optional<std::wstring>(L""); }), kLowDiskFallbackText);
  EXPECT_EQ(LowDiskText({}), kLowDiskFallbackText);
}

}  // namespace
}  // namespace ui
