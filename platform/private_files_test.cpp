/*
 * Tests CheckPrivateFolder and the file helpers against folders and files made by shell scripts;
 * some scripts run as the user nobody through RunShellAsOtherUser. The table-driven cases all live
 * in one TempDir and share its parent folders: temp at 0755 and a sticky 01777 folder. Cases that
 * need another user print a message and are skipped unless the test runs as root. The file tests
 * put links to a victim file inside a private folder and check that the victim's bytes never
 * change.
 */
#include "platform/private_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/process_test_helpers.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::RunShellAsOtherUser;
using testing::TempDir;
using testing::WriteFile;

// Folders as other users and mistakes leave them. The cases marked `other_user` are
// made by a real process of the user nobody.
TEST(CheckPrivateFolder, OnlyAFolderThatNobodyElseCanChangeIsPrivate) {
  TempDir temp;
  // temp must be closed to group and others; otherwise every case below it would give
  // kUnsafeParent.
  fs::permissions(temp.path(), fs::perms(0755));
  const fs::path sticky = temp.path() / "sticky";  // like /tmp
  fs::create_directories(sticky);
  // 01777 is world-writable but sticky, which SafeParent accepts, so folders under it can still be
  // private.
  fs::permissions(sticky, fs::perms(01777));
  struct Case {
    const char* name;
    std::string folder;   // below temp
    bool other_user;      // `prepare` is a script run as nobody with $1 = temp
    std::string prepare;  // shell script
    FolderCheck expected;
  };
  // Each script gets temp as $1. The "world-writable and sticky" case shows that the sticky bit,
  // accepted on a folder above, does not make the folder itself private. The other user's link
  // gives kNotAFolder because lstat sees the link before any owner check runs.
  const std::vector<Case> cases = {
      {"own folder, closed to others", "own", false, "mkdir -m 755 \"$1/own\"", FolderCheck::kPrivate},
      {"own folder inside a sticky world-writable one", "sticky/own", false, "mkdir -m 700 \"$1/sticky/own\"",
       FolderCheck::kPrivate},
      {"missing", "missing", false, "true", FolderCheck::kMissing},
      {"a file", "file", false, "echo x >\"$1/file\"", FolderCheck::kNotAFolder},
      {"a link to an own folder", "link", false, "mkdir -m 700 \"$1/real\" && ln -s real \"$1/link\"",
       FolderCheck::kNotAFolder},
      {"own folder, group may write", "group", false, "mkdir \"$1/group\" && chmod 770 \"$1/group\"",
       FolderCheck::kWritableByOthers},
      {"own folder, world-writable and sticky", "open", false, "mkdir \"$1/open\" && chmod 1777 \"$1/open\"",
       FolderCheck::kWritableByOthers},
      {"own folder inside a group-writable one", "shared/own", false,
       "mkdir \"$1/shared\" && chmod 775 \"$1/shared\" && mkdir -m 700 \"$1/shared/own\"", FolderCheck::kUnsafeParent},
      {"another user's folder", "sticky/theirs", true, "mkdir -m 755 \"$1/sticky/theirs\"", FolderCheck::kOtherOwner},
      {"another user's link to their folder", "sticky/their-link", true,
       "mkdir -m 755 \"$1/sticky/target\" && ln -s target \"$1/sticky/their-link\"", FolderCheck::kNotAFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.other_user) {
      // The skip prints a message and continues rather than failing, so a run without root still
      // checks every other case.
      if (::geteuid() != 0) {
        std::printf("skipped \"%s\": needs root to act as the user nobody\n", c.name);
        continue;
      }
      ASSERT_EQ(RunShellAsOtherUser(c.prepare, {temp.path()}), 0);
    } else {
      // "sh" fills $0, so the temp path arrives in the script as $1.
      ASSERT_EQ(testing::RunProgram({"/bin/sh", "-c", c.prepare, "sh", temp.path()}), 0);
    }
    EXPECT_EQ(CheckPrivateFolder(temp.path() / c.folder), c.expected);
  }
}

TEST(CheckPrivateFolder, AnOwnFolderBelowAnotherUsersFolderIsNotPrivate) {
  TARVEX_SKIP_UNLESS_ROOT();
  TempDir temp;
  // temp is made sticky and world-writable so that nobody can create "theirs" inside it.
  fs::permissions(temp.path(), fs::perms(01777));
  ASSERT_EQ(RunShellAsOtherUser("mkdir -m 755 \"$1/theirs\"", {temp.path()}), 0);
  // Root can make a folder inside theirs, but they could rename it away at will.
  const fs::path own = temp.path() / "theirs" / "own";
  // The folder itself passes the owner and mode checks; only its parent, owned by nobody, fails,
  // which gives kUnsafeParent.
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  EXPECT_EQ(CheckPrivateFolder(own), FolderCheck::kUnsafeParent);
}

TEST(PrivateFiles, LinksAreReplacedOrRefusedNeverFollowed) {
  TempDir temp;
  const fs::path victim = temp.path() / "victim";
  WriteFile(victim, "the victim's own bytes");
  const fs::path source = temp.path() / "source.exe";
  WriteFile(source, std::string(200000, 's'));
  const fs::path folder = temp.path() / "private";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms(0700));

  const fs::path copy = folder / "copy.exe";
  // The link points at the victim, so CopyFileExclusive must unlink it and create a new file in
  // its place.
  fs::create_symlink(victim, copy);
  ASSERT_EQ(CopyFileExclusive(source, copy, 0700), 0);
  EXPECT_FALSE(fs::is_symlink(copy)) << "the link was replaced by the copy";
  EXPECT_EQ(ReadFile(copy), ReadFile(source));
  // Only the owner bits are compared, because the umask may clear the group and other bits.
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::owner_all, fs::perms::owner_all);

  const fs::path partial = folder / "package.part";
  fs::create_symlink(victim, partial);
  // OpenNoFollow refuses the link in the last component with ELOOP, and the victim keeps its
  // bytes.
  EXPECT_FALSE(OpenForAppendInPrivateFolder(partial));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(ReadFile(victim), "the victim's own bytes");

  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  // The fifo opens but is refused by the regular-file check in OpenForAppendInPrivateFolder.
  EXPECT_FALSE(OpenForAppendInPrivateFolder(folder / "fifo")) << "only a file will do";

  UniqueFile appended = OpenForAppendInPrivateFolder(folder / "fresh.part");
  ASSERT_TRUE(appended);
  EXPECT_EQ(std::fputs("abc", appended.get()), 1);
  // Resetting closes the stream, which flushes "abc" before the file is read back.
  appended.reset();
  EXPECT_EQ(ReadFile(folder / "fresh.part"), "abc");

  // A missing source fails at the first open with ENOENT, before `target` is unlinked or created.
  EXPECT_EQ(CopyFileExclusive(temp.path() / "missing", folder / "other.exe", 0700), ENOENT);
  EXPECT_FALSE(fs::exists(folder / "other.exe"));
}

TEST(PrivateFiles, AFolderBesideIsNewAndPrivate) {
  TempDir temp;
  const fs::path base = temp.path() / "~Temp";
  const fs::path first = MakePrivateFolderBeside(base);
  // The trailing slash normalises to the same name, so the second call must still make a different
  // folder beside temp.
  const fs::path second = MakePrivateFolderBeside(base.string() + "/");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  EXPECT_EQ(first.parent_path(), temp.path());
  // mkdtemp keeps the base name and replaces only the six X characters, so the name starts with
  // "~Temp.".
  EXPECT_TRUE(first.filename().string().starts_with("~Temp."));
  EXPECT_EQ(CheckPrivateFolder(first), FolderCheck::kPrivate);
  // mkdtemp fails when the parent folder does not exist, and the function then returns an empty
  // path.
  EXPECT_TRUE(MakePrivateFolderBeside(temp.path() / "no such folder" / "x").empty());
}

}  // namespace
}  // namespace platform
