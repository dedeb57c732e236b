/*
 * Checks TrackerState on real files in a temporary folder: where resolveStateFile puts the state
 * file, how loadIdentity then checkEndpoint read, repair or reset the stored identity, and what
 * writeUninstallInfo writes. Fixture tests resolve the path first, since every other call uses
 * stateFilePath. The last test checks newDistinctId's GUID text and, in forked children, that its
 * fallback yields the same first id in every process.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "analytics/tracker/tracker_state.h"
#include "platform/profile_file.h"
#include "testing/files.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace tarvex::analytics {
namespace {

namespace fs = std::filesystem;
using tarvex_test::ScopedEnv;
using tarvex_test::TempDir;
using tarvex_test::WriteFile;

// Server URL for checkEndpoint; a stored URL equal to it keeps the identity.
constexpr const char* kEndpoint = "https://collector.example.invalid/sa?project=pc";
// Upper-case GUID text; the lower-case fallback form does not match.
const std::regex kGuidId("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

// Raw bytes, to tell whether saveIdentity rewrote a file.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The 1024-byte buffer keeps long values uncut; the default tells an absent key from an empty one.
std::string BaseValue(const std::string& state_file, const char* key) {
  return platform::ProfileFile(state_file).GetStringA("Base", key, "<missing>", 1024);
}

// A tracker state whose default layout lives in a temporary folder; the "executable"
// sits in a folder of its own, where a test may put a Set.ini.
class TrackerStateTest : public testing::Test {
 protected:
  // root_ is declared before data_home_, so it exists when used here; the default-layout tests
  // expect local application data to follow XDG_DATA_HOME.
  TrackerStateTest() : data_home_("XDG_DATA_HOME", (root_.path() / "data").c_str()) {
    fs::create_directories(root_.path() / "bin");
  }
  fs::path executable() const { return root_.path() / "bin" / "installer"; }
  void WriteSetIni(const std::string& value) {
    WriteFile(root_.path() / "bin" / "Set.ini", "[Install]\r\nTXAnalyticsIni=" + value + "\r\n");
  }

  TempDir root_;
  ScopedEnv data_home_;
  TrackerState state_;
};

TEST_F(TrackerStateTest, DefaultLayoutIsPerApplicationUnderLocalAppData) {
  state_.resolveStateFile("Quillmark.downloader", executable());
  const std::string folder = (root_.path() / "data" / "TXLocal" / "Quillmark.downloader").string() + "/";
  EXPECT_EQ(state_.localFolder, folder);
  EXPECT_EQ(state_.stateFilePath, folder + "Quillmark.downloader_TXSConfigure.ini");
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(TrackerStateTest, SetIniOverrideNamesTheStateFileAndItsFolder) {
  const fs::path wanted = root_.path() / "elsewhere" / "deeper" / "state.ini";
  // Written the Windows way, with backslashes.
  std::string windows_form = wanted.string();
  // resolveStateFile turns these back into forward slashes before splitting off the folder.
  std::replace(windows_form.begin(), windows_form.end(), '/', '\\');
  WriteSetIni(windows_form);
  state_.resolveStateFile("Quillmark.downloader", executable());
  EXPECT_EQ(state_.stateFilePath, wanted.string());
  EXPECT_EQ(state_.localFolder, wanted.parent_path().string() + "/");
  EXPECT_TRUE(fs::is_directory(wanted.parent_path()));
}

TEST_F(TrackerStateTest, SetIniOverrideWithoutASeparatorFallsBackToTheDefault) {
  // No separator, so rfind finds none and the default path is used.
  WriteSetIni("state.ini");
  state_.resolveStateFile("App", executable());
  EXPECT_EQ(state_.stateFilePath, (root_.path() / "data" / "TXLocal" / "App" / "App_TXSConfigure.ini").string());
}

TEST_F(TrackerStateTest, FirstRunCreatesOneAnonymousIdAndWritesEveryKey) {
  state_.resolveStateFile("App", executable());
  // No file yet: loadIdentity makes an id and saves it with an empty URL, leaving
  // PrimaryDistinctId empty since it is copied only from an existing file.
  state_.loadIdentity();
  const std::string created_by_load = BaseValue(state_.stateFilePath, "DistinctId");
  EXPECT_TRUE(std::regex_match(created_by_load, kGuidId)) << created_by_load;
  // The empty stored URL differs and there is no primary, so checkEndpoint draws a second id,
  // makes it primary and saves all keys.
  state_.checkEndpoint(kEndpoint);
  EXPECT_TRUE(std::regex_match(state_.DistinctId, kGuidId));
  EXPECT_NE(state_.DistinctId, created_by_load) << "the empty stored URL replaces the first id";
  EXPECT_EQ(state_.PrimaryDistinctId, state_.DistinctId);
  EXPECT_FALSE(state_.isLogined);
  const struct {
    const char* key;
    std::string value;
  } expected[] = {
      {"DistinctId", state_.DistinctId},
      {"PrimaryDistinctId", state_.DistinctId},
      {"UserId", ""},
      {"UserVipLevel", "0"},
      {"URL", kEndpoint},
      {"isLogined", "NG"},
  };
  for (const auto& e : expected) EXPECT_EQ(BaseValue(state_.stateFilePath, e.key), e.value) << e.key;
}

TEST_F(TrackerStateTest, StoredIdentityIsReadAndResetOnlyForAnotherEndpoint) {
  const std::string long_value(200, 'x');
  // Each case runs loadIdentity and checkEndpoint on the written file; only a differing stored
  // URL, or no usable distinct id, makes checkEndpoint save.
  const struct {
    const char* name;
    std::string file;
    std::string distinct, primary, user;
    bool logged_in;
    bool rewritten;
  } cases[] = {
      {"primary copied from distinct, same endpoint", "[Base]\nDistinctId=D\nURL=" + std::string(kEndpoint) + "\n", "D",
       "D", "", false, false},
      {"login kept for the same endpoint",
       "[Base]\nDistinctId=L\nPrimaryDistinctId=P\nUserId=L\nisLogined=OK\nURL=" + std::string(kEndpoint) + "\n", "L",
       "P", "L", true, false},
      {"another endpoint logs out and returns to the anonymous id",
       "[Base]\nDistinctId=L\nPrimaryDistinctId=P\nUserId=L\nisLogined=OK\nURL=https://old.invalid/sa\n", "P", "P", "",
       false, true},
      {"lower-case ok is not logged in",
       "[Base]\nDistinctId=L\nPrimaryDistinctId=P\nUserId=L\nisLogined=ok\nURL=" + std::string(kEndpoint) + "\n", "L",
       "P", "L", false, false},
      {"a login flag without a user is cleared",
       "[Base]\nDistinctId=D\nPrimaryDistinctId=P\nisLogined=OK\nURL=" + std::string(kEndpoint) + "\n", "D", "P", "",
       false, false},
      {"overlong values are cut to 127 bytes",
       "[Base]\nDistinctId=" + long_value + "\nPrimaryDistinctId=" + long_value + "\nURL=" + kEndpoint + "\n",
       long_value.substr(0, 127), long_value.substr(0, 127), "", false, false},
  };
  // Third case: the URL differs, so DistinctId L becomes primary P and UserId and login are
  // cleared. Sixth case: 200 x's come back as 127 through the 128-byte buffer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrackerState state;
    state.resolveStateFile("App", executable());
    WriteFile(state.stateFilePath, c.file);
    state.loadIdentity();
    state.checkEndpoint(kEndpoint);
    EXPECT_EQ(state.DistinctId, c.distinct);
    EXPECT_EQ(state.PrimaryDistinctId, c.primary);
    EXPECT_EQ(state.UserId, c.user);
    EXPECT_EQ(state.isLogined, c.logged_in);
    // The other five cases never save, so their files stay exactly as written.
    EXPECT_EQ(ReadAll(state.stateFilePath) != c.file, c.rewritten);
    if (c.rewritten) {
      EXPECT_EQ(BaseValue(state.stateFilePath, "isLogined"), "NG");
      EXPECT_EQ(BaseValue(state.stateFilePath, "URL"), kEndpoint);
      EXPECT_EQ(BaseValue(state.stateFilePath, "UserId"), "");
    }
  }
}

TEST_F(TrackerStateTest, JunkStateFileGivesAFreshIdentity) {
  state_.resolveStateFile("App", executable());
  // Sixteen bytes including a leading NUL, kept by the explicit length; no usable DistinctId comes
  // out of them.
  WriteFile(state_.stateFilePath, std::string("\x00\xff[Base\nDistinctId\n=\n\xc3(", 16));
  state_.loadIdentity();
  state_.checkEndpoint(kEndpoint);
  EXPECT_TRUE(std::regex_match(state_.DistinctId, kGuidId));
  EXPECT_EQ(BaseValue(state_.stateFilePath, "DistinctId"), state_.DistinctId);
}

TEST_F(TrackerStateTest, UnwritableFolderKeepsTheIdentityInMemory) {
  // A plain file where the override's folder must go makes folder creation and every write beneath
  // it fail.
  WriteFile(root_.path() / "blocker", "a file where a folder should be");
  WriteSetIni((root_.path() / "blocker" / "sub" / "state.ini").string());
  state_.resolveStateFile("App", executable());
  state_.loadIdentity();
  state_.checkEndpoint(kEndpoint);
  // Neither the failed saves nor this write throw; the identity stays in memory.
  state_.writeUninstallInfo("store", "App", "1.0");
  EXPECT_TRUE(std::regex_match(state_.DistinctId, kGuidId));
  EXPECT_EQ(state_.URL, kEndpoint);
  EXPECT_FALSE(fs::exists(state_.stateFilePath));
}

TEST_F(TrackerStateTest, UninstallInfoNamesTheLastApplication) {
  state_.resolveStateFile("App", executable());
  state_.writeUninstallInfo("QuillmarkSetup.exe", "App", "1.7.9");
  // Overwrites all three UninstallInfo values.
  state_.writeUninstallInfo("QuillmarkSetup2.exe", "App", "1.8.0");
  const platform::ProfileFile file(state_.stateFilePath);
  EXPECT_EQ(file.GetStringA("UninstallInfo", "AppStore", "", 128), "QuillmarkSetup2.exe");
  EXPECT_EQ(file.GetStringA("UninstallInfo", "AppName", "", 128), "App");
  EXPECT_EQ(file.GetStringA("UninstallInfo", "AppVersion", "", 128), "1.8.0");
}

TEST(NewDistinctIdTest, GuidFormAndTheSeededFallbackThatEveryProcessShares) {
  int calls = 0;
  // Fails twice, succeeds on the third of ten allowed tries.
  const std::string from_third_try = newDistinctId([&]() -> std::optional<platform::Guid> {
    if (++calls < 3) return std::nullopt;
    return platform::Guid{0x0123abcd, 0x4567, 0x89ef, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
  });
  // Upper-case and zero-padded, with data4 split into two bytes and six.
  EXPECT_EQ(from_third_try, "0123ABCD-4567-89EF-0123-456789ABCDEF");
  EXPECT_TRUE(std::regex_match(newDistinctId(), kGuidId));

  // Each child process draws its first id from a generator that starts from the
  // standard seed, so two processes agree.
  auto first_fallback_id_in_child = [] {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // Each child is a copy of this process, so both start the fallback generator from the same
    // state and draw the same first numbers.
    const pid_t child = ::fork();
    if (child == 0) {
      int failures = 0;
      // Every try fails, so the id comes from the fallback after ten calls.
      const std::string id = newDistinctId([&] {
        ++failures;
        return std::optional<platform::Guid>();
      });
      const std::string line = id + " " + std::to_string(failures);
      (void)!::write(fds[1], line.data(), line.size());
      ::_exit(0);
    }
    ::close(fds[1]);
    // End of file comes only after the child exits, since the parent closed its own write end
    // above.
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
  };
  const std::string first = first_fallback_id_in_child();
  const std::string second = first_fallback_id_in_child();
  EXPECT_EQ(first, second);
  // Lower-case unpadded fallback form: third group led by 4, fourth by 8, 9, a or b, then the
  // count of ten failed tries.
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]+-[0-9a-f]+-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]+ 10")))
      << first;
}

}  // namespace
}  // namespace tarvex::analytics
