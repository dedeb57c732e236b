/*
 * Exercises ProfileFile through its public methods against real files in a fresh temporary folder
 * per test. Table-driven suites cover reading, where each case goes through both the narrow and
 * the wide getter and both must agree, plus integer parsing, writing with the exact bytes expected
 * afterwards, and refused writes. Single tests cover buffer limits, binary junk, permission bits,
 * atomic replacement and concurrent threads. The fixture writes and reads raw bytes, so
 * expectations are byte-exact, including line endings, byte-order marks and NUL bytes.
 */
#include "platform/profile_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

using namespace std::string_literals;

// A temporary folder, removed with everything in it at the end of each test.
class ProfileFileTest : public ::testing::Test {
 protected:
  // The content goes to path_ unparsed, so a case can hold bytes that ProfileFile itself would
  // refuse to write.
  void WriteRaw(const std::string& content) { tarvex_test::WriteFile(path_, content); }
  std::string ReadRaw() const { return tarvex_test::ReadFile(path_); }
  // Names every file in the folder, to show that nothing else is left behind.
  std::vector<std::string> FolderEntries() const {
    // Results are only compared with an empty list or a single name, so the unspecified order of
    // directory_iterator never matters.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Declared first on purpose: folder_ and path_ are initialised from temp_, and members
  // initialise in declaration order.
  tarvex_test::TempDir temp_{"profile_file_test"};
  const std::filesystem::path folder_ = temp_.path();
  const std::filesystem::path path_ = folder_ / "config.ini";
};

struct ReadCase {
  // Also used as the test name by the instantiation lambda, so each must be unique and made of
  // letters, digits or underscores.
  const char* name;
  std::string content;
  std::string section;
  std::string key;
  std::string expected;  // with default "DEF" and a buffer of 260
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class ProfileReadTest : public ProfileFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ProfileReadTest, NarrowAndWideAgree) {
  const ReadCase& c = GetParam();
  WriteRaw(c.content);
  const ProfileFile file(path_);
  // The wide call converts names and expectation with Utf8ToWide, so both forms are held to one
  // expectation; with 260 no case's value is cut.
  EXPECT_EQ(file.GetStringA(c.section, c.key, "DEF", 260), c.expected);
  EXPECT_EQ(file.GetString(Utf8ToWide(c.section), Utf8ToWide(c.key), L"DEF", 260), Utf8ToWide(c.expected));
}

// InvalidHeaderStillEndsSection: "[b\xFF]" can never match, but it is still a section line, so
// Locate stops [a] there and y=2 belongs to no matched section. NulLineIgnored needs the s suffix
// so that the string keeps its bytes after the NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, ProfileReadTest,
    ::testing::Values(ReadCase{"NamesIgnoreAsciiCase", "[Install]\nDownloadUrl=http://a/b\n", "iNSTALL", "DOWNLOADURL",
                               "http://a/b"},
                      ReadCase{"FirstDuplicateKeyWins", "[s]\nk=1\nK=2\n", "s", "k", "1"},
                      ReadCase{"FirstDuplicateSectionWins", "[s]\na=1\n[t]\nb=9\n[S]\na=3\n", "s", "a", "1"},
                      ReadCase{"LaterDuplicateSectionIsNotRead", "[s]\na=1\n[t]\n[S]\nb=4\n", "s", "b", "DEF"},
                      ReadCase{"MissingSection", "[s]\nk=1\n", "other", "k", "DEF"},
                      ReadCase{"MissingKey", "[s]\nk=1\n", "s", "j", "DEF"},
                      ReadCase{"KeyOfAnotherSection", "[a]\nk=1\n[b]\nj=2\n", "b", "k", "DEF"},
                      ReadCase{"KeyBeforeAnySection", "k=1\n[s]\n", "s", "k", "DEF"},
                      ReadCase{"EmptyFile", "", "s", "k", "DEF"},
                      ReadCase{"EmptyValueIsNotDefault", "[s]\nk=\n", "s", "k", ""},
                      ReadCase{"BlanksAndTabsTrimmed", "  [ s ]  \n\t k \t=\t v  v \t\n", "s", "k", "v  v"},
                      ReadCase{"CallerNamesTrimmed", "[s]\nk=v\n", " s\t", " k ", "v"},
                      ReadCase{"DoubleQuotesRemoved", "[s]\nk= \"  quoted  \" \n", "s", "k", "  quoted  "},
                      ReadCase{"SingleQuotesRemoved", "[s]\nk='x'\n", "s", "k", "x"},
                      ReadCase{"OnlyOnePairRemoved", "[s]\nk=\"\"x\"\"\n", "s", "k", "\"x\""},
                      ReadCase{"MismatchedQuotesKept", "[s]\nk=\"x'\n", "s", "k", "\"x'"},
                      ReadCase{"LoneQuoteKept", "[s]\nk=\"\n", "s", "k", "\""},
                      ReadCase{"FirstEqualsSplits", "[s]\nk=a=b\n", "s", "k", "a=b"},
                      ReadCase{"LineWithoutEqualsIsNoKey", "[s]\nk\n", "s", "k", "DEF"},
                      ReadCase{"LineWithoutEqualsSkipped", "[s]\nk\nk=2\n", "s", "k", "2"},
                      ReadCase{"CommentLineSkipped", "[s]\n;k=1\n  ; k=3\nk=2\n", "s", "k", "2"},
                      ReadCase{"SemicolonInValueKept", "[s]\nk=1 ;note\n", "s", "k", "1 ;note"},
                      ReadCase{"TextAfterHeaderIgnored", "[s] trailing\nk=v\n", "s", "k", "v"},
                      ReadCase{"HeaderWithoutBracket", "[s\nk=v\n", "s", "k", "v"},
                      ReadCase{"CrLf", "[s]\r\nk=v\r\nj=w\r\n", "s", "k", "v"},
                      ReadCase{"MixedLineEndings", "[s]\r\nk=v\nj=w\r\n", "s", "j", "w"},
                      ReadCase{"NoFinalNewline", "[s]\nk=v", "s", "k", "v"},
                      ReadCase{"ByteOrderMark", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "v"},
                      ReadCase{"Utf8Names", "[安装]\n路径=C:\\程序\n", "安装", "路径", "C:\\程序"},
                      ReadCase{"InvalidUtf8LineBesideValid", "[s]\nk\xFF=1\nk=v\n", "s", "k", "v"},
                      ReadCase{"InvalidUtf8ValueHidesOnlyItsLine", "[s]\nk=\xC3(\nk=v\n", "s", "k", "v"},
                      ReadCase{"InvalidUtf8KeyNeverMatches", "[s]\nk\xFF=1\n", "s", "k\xFF", "DEF"},
                      ReadCase{"InvalidHeaderStillEndsSection", "[a]\nx=1\n[b\xFF]\ny=2\n", "a", "y", "DEF"},
                      ReadCase{"NulLineIgnored", "[s]\nk=a\0b\nk=c\n"s, "s", "k", "c"},
                      ReadCase{"EmptyKeyNameNeverMatches", "[s]\n=v\n", "s", "", "DEF"},
                      ReadCase{"EmptySectionNameNeverMatches", "[]\nk=v\n", "", "k", "DEF"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ProfileFileTest, MissingFileGivesDefaults) {
  // Nothing is written: ReadWholeFile reports kMissing, FindValue returns nothing, and each
  // default comes back.
  const ProfileFile file(path_);
  EXPECT_FALSE(file.Exists());
  EXPECT_EQ(file.GetString(L"Install", L"DownloadUrl", L"http://default", 260), L"http://default");
  EXPECT_EQ(file.GetIntA("Install", "DownloadType", 1), 1);
}

TEST_F(ProfileFileTest, FolderAsPathReadsAsMissingAndRefusesWrites) {
  // A folder opens for reading, but fstat shows it is not a regular file, so ReadWholeFile reports
  // kFailed: reads give defaults and the write fails before any replacement.
  const ProfileFile file(folder_);
  EXPECT_FALSE(file.Exists());
  EXPECT_EQ(file.GetStringA("s", "k", "DEF", 260), "DEF");
  EXPECT_EQ(file.GetInt(L"s", L"k", 5), 5);
  ProfileFile writable(folder_);
  EXPECT_FALSE(writable.WriteStringA("s", "k", "v"));
  EXPECT_TRUE(std::filesystem::is_directory(folder_));
  // An empty folder shows that the refused write left no temporary file behind.
  EXPECT_TRUE(FolderEntries().empty());
}

TEST_F(ProfileFileTest, BufferLimitCutsValuesAndDefaults) {
  const std::string long_value(300, 'x');
  // CR LF endings, with a 300-character value longer than every buffer below.
  WriteRaw("[Install]\r\nDownloadUrl=" + long_value + "\r\n");
  const ProfileFile file(path_);
  EXPECT_TRUE(file.Exists());
  // The configuration loader's 260-character buffer.
  EXPECT_EQ(file.GetString(L"Install", L"DownloadUrl", L"", 260), std::wstring(259, L'x'));
  EXPECT_EQ(file.GetStringA("Install", "DownloadUrl", "", 260), std::string(259, 'x'));
  // The state file's 128-byte buffer.
  EXPECT_EQ(file.GetStringA("Install", "DownloadUrl", "", 128), std::string(127, 'x'));
  // Defaults are cut at the same limit as values found in the file.
  EXPECT_EQ(file.GetString(L"Install", L"Missing", std::wstring(300, L'd'), 260), std::wstring(259, L'd'));
  EXPECT_EQ(file.GetStringA("Install", "Missing", std::string(300, 'd'), 260), std::string(259, 'd'));
  // A buffer of 1 leaves zero characters; a buffer of 0 returns at once, before the file is read.
  EXPECT_EQ(file.GetString(L"Install", L"DownloadUrl", L"DEF", 1), L"");
  EXPECT_EQ(file.GetStringA("Install", "DownloadUrl", "DEF", 0), "");
  EXPECT_EQ(file.GetString(L"Install", L"Missing", L"DEF", 0), L"");
}

TEST_F(ProfileFileTest, LimitCountsCharactersWideAndWholeSequencesNarrow) {
  WriteRaw("[s]\nk=安装程序\n");  // four characters of three bytes each
  const ProfileFile file(path_);
  // The wide limit counts characters, not bytes: buffer 3 keeps two of the four.
  EXPECT_EQ(file.GetString(L"s", L"k", L"", 3), L"安装");
  EXPECT_EQ(file.GetStringA("s", "k", "", 8), "安装");  // 7 bytes allowed: two characters
  // CutUtf8 with at most 7 bytes: byte 7 continues the third character, so the cut steps back to
  // 6, giving two whole characters.
  EXPECT_EQ(file.GetStringA("s", "k", "", 7), "安装");  // 6 bytes allowed: exactly two
  // At most 5 bytes: bytes 5 and 4 are continuations, so the cut steps back to 3, giving one
  // character.
  EXPECT_EQ(file.GetStringA("s", "k", "", 6), "安");    // 5 bytes allowed: one
  EXPECT_EQ(file.GetStringA("s", "k", "", 3), "");      // 2 bytes allowed: none
  // The default is cut the same way: "中文" is 6 bytes; byte 4 is a continuation, so 3 bytes remain.
  EXPECT_EQ(file.GetStringA("s", "missing", "中文", 5), "中");
}

TEST_F(ProfileFileTest, BinaryJunkHidesNoKeyAndCrashesNothing) {
  // A fixed seed makes the junk the same on every run, so a failure can be repeated.
  std::mt19937 generator(20240601);
  std::uniform_int_distribution<int> byte(0, 255);
  auto junk = [&](std::size_t size) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>(byte(generator)));
    return bytes;
  };
  WriteRaw(junk(20000));
  // With this seed, no line of the junk reads as section s with key k, so the default comes back
  // and nothing crashes.
  EXPECT_EQ(ProfileFile(path_).GetStringA("s", "k", "DEF", 260), "DEF");
  EXPECT_EQ(ProfileFile(path_).GetIntA("s", "k", 3), 3);

  // The "\n" after each junk block starts [Base] on its own line. The second [Base] is a later
  // duplicate and is never read.
  WriteRaw(junk(20000) + "\n[Base]\nDistinctId=ABC\n" + junk(20000) + "\n[Base]\nUserId=x\n");
  const ProfileFile file(path_);
  EXPECT_EQ(file.GetStringA("Base", "DistinctId", "", 128), "ABC");
  // Names in other cases still match, through the ASCII case folding.
  EXPECT_EQ(file.GetString(L"BASE", L"distinctid", L"", 128), L"ABC");
}

struct IntCase {
  const char* name;
  std::optional<std::string> value;  // nothing: the key is missing
  int expected;                      // with default 99
};

void PrintTo(const IntCase& c, std::ostream* out) { *out << c.name; }

class ProfileIntTest : public ProfileFileTest, public ::testing::WithParamInterface<IntCase> {};

TEST_P(ProfileIntTest, ReadsByGetPrivateProfileIntRules) {
  const IntCase& c = GetParam();
  // With no value, only the section is written, so the key is missing.
  WriteRaw(c.value ? "[Install]\nDownloadType=" + *c.value + "\n" : "[Install]\n");
  const ProfileFile file(path_);
  EXPECT_EQ(file.GetIntA("Install", "DownloadType", 99), c.expected);
  // Lower-case names reach the same key, since names match regardless of ASCII case.
  EXPECT_EQ(file.GetInt(L"install", L"downloadtype", 99), c.expected);
}

// JustAboveIntMax: 2147483648 equals kLimit, passes the check in the loop, then exceeds INT_MAX
// and gives 0. IntMin has the same magnitude but fits once negated. WouldWrapToOne passes kLimit
// inside the loop and gives 0. BlankAfterSign stops at the blank with no digits. Quoted loses its
// quotes during line classification.
INSTANTIATE_TEST_SUITE_P(
    Table, ProfileIntTest,
    ::testing::Values(IntCase{"Plain", "3", 3}, IntCase{"TrailingTextIgnored", "12abc", 12},
                      IntCase{"NoDigits", "abc", 0}, IntCase{"EmptyGivesDefault", "", 99},
                      IntCase{"MissingGivesDefault", std::nullopt, 99}, IntCase{"LeadingBlank", " 42", 42},
                      IntCase{"PlusSign", "+5", 5}, IntCase{"MinusWithTrailingText", "-7x", -7},
                      IntCase{"SignWithoutDigits", "-", 0}, IntCase{"BlankAfterSign", "- 5", 0},
                      IntCase{"HexIsNotRead", "0x10", 0}, IntCase{"LeadingZeros", "000000000000007", 7},
                      IntCase{"Quoted", "\"8\"", 8}, IntCase{"IntMax", "2147483647", INT_MAX},
                      IntCase{"IntMin", "-2147483648", INT_MIN}, IntCase{"JustAboveIntMax", "2147483648", 0},
                      IntCase{"WouldWrapToOne", "4294967297", 0}, IntCase{"BeyondThirtyTwoBits", "99999999999", 0},
                      IntCase{"FarBeyond", "-99999999999999999999999999", 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct WriteCase {
  const char* name;
  std::optional<std::string> before;  // nothing: no file yet
  std::string section;
  std::string key;
  std::string value;
  // The exact bytes of the whole file after the write.
  std::string after;
};

void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }

class ProfileWriteTest : public ProfileFileTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ProfileWriteTest, ChangesOnlyTheKeyLine) {
  const WriteCase& c = GetParam();
  if (c.before) WriteRaw(*c.before);
  ProfileFile file(path_);
  // ASSERT stops the case here, so a refused write does not also produce a misleading mismatch in
  // the content.
  ASSERT_TRUE(file.WriteStringA(c.section, c.key, c.value));
  EXPECT_EQ(ReadRaw(), c.after);
  // A 4096-byte buffer cuts nothing; no case's value has surrounding blanks or quotes, so each
  // reads back as written.
  EXPECT_EQ(file.GetStringA(c.section, c.key, "DEF", 4096), c.value);
  // A single entry shows that the atomic replacement left no temporary file.
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"config.ini"}) << "temporary file left";
}

// AppendToSection: the last content line of [s] is "a=1"; the blank and "; about t" lines do not
// count, so k=v goes right after it. NewSectionAfterUnterminatedLine: "x=1" is the last line, has
// no ending and no section was found, so it gets "\n", then the separating blank line.
// CrLfReplaceAndAppend takes "\r\n" from the first line.
INSTANTIATE_TEST_SUITE_P(
    Table, ProfileWriteTest,
    ::testing::Values(
        WriteCase{"NewFile", std::nullopt, "Base", "DistinctId", "D1", "[Base]\nDistinctId=D1\n"},
        WriteCase{"EmptyFile", "", "s", "k", "v", "[s]\nk=v\n"},
        WriteCase{"NewSection", "[a]\nx=1\n", "b", "k", "v", "[a]\nx=1\n\n[b]\nk=v\n"},
        WriteCase{"NewSectionAfterBlankLine", "[a]\nx=1\n\n", "b", "k", "v", "[a]\nx=1\n\n[b]\nk=v\n"},
        WriteCase{"NewSectionAfterUnterminatedLine", "[a]\nx=1", "b", "k", "v", "[a]\nx=1\n\n[b]\nk=v\n"},
        WriteCase{"Replace", "[s]\n; note\nk=old\nj=2\n", "s", "k", "new", "[s]\n; note\nk=new\nj=2\n"},
        WriteCase{"ReplaceIgnoresCase", "[Base]\nuserid=old\n", "BASE", "UserId", "u", "[Base]\nUserId=u\n"},
        WriteCase{"ReplaceFirstDuplicateKey", "[s]\nk=1\nk=2\n", "s", "k", "3", "[s]\nk=3\nk=2\n"},
        WriteCase{"ReplaceInFirstSectionOnly", "[s]\nk=1\n[t]\n[s]\nk=2\n", "s", "k", "3", "[s]\nk=3\n[t]\n[s]\nk=2\n"},
        WriteCase{"ReplaceUnterminatedLastLine", "[s]\nk=1", "s", "k", "2", "[s]\nk=2"},
        WriteCase{"AppendToSection", "[s]\na=1\n\n; about t\n[t]\nb=2\n", "s", "k", "v",
                  "[s]\na=1\nk=v\n\n; about t\n[t]\nb=2\n"},
        WriteCase{"AppendToEmptySection", "[s]\n[t]\n", "s", "k", "v", "[s]\nk=v\n[t]\n"},
        WriteCase{"AppendAtUnterminatedEnd", "[s]\na=1", "s", "k", "v", "[s]\na=1\nk=v\n"},
        WriteCase{"AppendSkipsLaterDuplicateSection", "[s]\na=1\n[S]\nk=old\n", "s", "k", "v",
                  "[s]\na=1\nk=v\n[S]\nk=old\n"},
        WriteCase{"CrLfFileStaysCrLf", "[s]\r\na=1\r\n", "t", "k", "v", "[s]\r\na=1\r\n\r\n[t]\r\nk=v\r\n"},
        WriteCase{"CrLfReplaceAndAppend", "[s]\r\nk=1\r\n[t]\r\n", "t", "k", "2", "[s]\r\nk=1\r\n[t]\r\nk=2\r\n"},
        WriteCase{"ByteOrderMarkKept", "\xEF\xBB\xBF[s]\nk=1\n", "s", "k", "2", "\xEF\xBB\xBF[s]\nk=2\n"},
        WriteCase{"JunkAndCommentsKeptByteForByte",
                  "; top\r\n\x01\xFF\xFE junk\n[s]\n  k  =  1  \n[bad\xFF]\nk=9\n\0\0\n;end"s, "s", "k", "2",
                  "; top\r\n\x01\xFF\xFE junk\n[s]\nk=2\n[bad\xFF]\nk=9\n\0\0\n;end"s},
        WriteCase{"NamesWrittenTrimmed", std::nullopt, " s ", "\tk ", "v", "[s]\nk=v\n"},
        WriteCase{"EmptyValue", "[s]\nk=1\n", "s", "k", "", "[s]\nk=\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct RefusalCase {
  const char* name;
  std::string section;
  std::string key;
  std::string value;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class ProfileRefusalTest : public ProfileFileTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ProfileRefusalTest, WritesNothing) {
  const RefusalCase& c = GetParam();
  ProfileFile file(path_);
  EXPECT_FALSE(file.WriteStringA(c.section, c.key, c.value));
  // With no file yet, the refusal comes before any read and creates nothing.
  EXPECT_FALSE(file.Exists()) << "a refused write must not create the file";

  // CR LF content is compared byte for byte to show that the refused write left it untouched.
  const std::string before = "[s]\r\nk=1\r\n";
  WriteRaw(before);
  EXPECT_FALSE(file.WriteStringA(c.section, c.key, c.value));
  EXPECT_EQ(ReadRaw(), before);
}

// BlankSection trims to an empty name. LfInValue would otherwise add a line reading as section
// [x]. KeyLooksLikeComment and KeyLooksLikeSection would write lines that read back as a comment
// or a section.
INSTANTIATE_TEST_SUITE_P(
    Table, ProfileRefusalTest,
    ::testing::Values(RefusalCase{"EmptySection", "", "k", "v"}, RefusalCase{"BlankSection", " \t", "k", "v"},
                      RefusalCase{"EmptyKey", "s", "", "v"}, RefusalCase{"BlankKey", "s", "  ", "v"},
                      RefusalCase{"LfInValue", "s", "k", "v\n[x]"}, RefusalCase{"CrInValue", "s", "k", "v\r"},
                      RefusalCase{"LfInKey", "s", "k\nj", "v"}, RefusalCase{"CrInSection", "s\r", "k", "v"},
                      RefusalCase{"NulInValue", "s", "k", "a\0b"s}, RefusalCase{"EqualsInKey", "s", "k=j", "v"},
                      RefusalCase{"BracketInSection", "s]x", "k", "v"},
                      RefusalCase{"KeyLooksLikeComment", "s", ";k", "v"},
                      RefusalCase{"KeyLooksLikeSection", "s", "[k", "v"},
                      RefusalCase{"InvalidUtf8Value", "s", "k", "\xFF"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ProfileFileTest, WideWriteRoundTripsAndRefusesUnconvertibleText) {
  ProfileFile file(path_);
  // A character outside the basic plane must appear in the file as one four-byte UTF-8 sequence
  // and come back whole.
  ASSERT_TRUE(file.WriteString(L"安装", L"路径", L"/opt/程序 \U0001F600"));
  EXPECT_EQ(ReadRaw(), "[安装]\n路径=/opt/程序 \xF0\x9F\x98\x80\n");
  EXPECT_EQ(file.GetString(L"安装", L"路径", L"", 260), L"/opt/程序 \U0001F600");
  // 0xD800 alone is an unpaired surrogate; the wide form must refuse it in a value and in a key
  // name.
  const std::wstring lone_surrogate(1, static_cast<wchar_t>(0xD800));
  EXPECT_FALSE(file.WriteString(L"s", L"k", lone_surrogate));
  EXPECT_FALSE(file.WriteString(L"s", lone_surrogate, L"v"));
  // Both refusals left the earlier content unchanged.
  EXPECT_EQ(ReadRaw(), "[安装]\n路径=/opt/程序 \xF0\x9F\x98\x80\n");
}

TEST_F(ProfileFileTest, WriteNeedsTheFolder) {
  ProfileFile file(folder_ / "missing" / "set.ini");
  // The parent folder is not created, so the replacement cannot be made there.
  EXPECT_FALSE(file.WriteStringA("s", "k", "v"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "missing"));
}

TEST_F(ProfileFileTest, WriteKeepsPermissionBitsAndNewFilesFollowTheUmask) {
  // A fixed umask makes the result known: 0666 masked by 022 gives 0644.
  const mode_t saved_umask = ::umask(022);
  ProfileFile file(path_);
  ASSERT_TRUE(file.WriteStringA("s", "k", "1"));
  struct stat status;
  ASSERT_EQ(::stat(path_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);

  // After chmod 0640, the replacement file must carry over 0640 instead of getting the umask
  // default again.
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  ASSERT_TRUE(file.WriteStringA("s", "k", "2"));
  ASSERT_EQ(::stat(path_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  ::umask(saved_umask);
}

TEST_F(ProfileFileTest, ReplaceIsAtomicForOpenReaders) {
  WriteRaw("[s]\nk=old\n");
  // The stream is opened before the write and keeps referring to the old file after the rename.
  std::ifstream opened_before(path_, std::ios::binary);
  ASSERT_TRUE(opened_before);
  ProfileFile file(path_);
  ASSERT_TRUE(file.WriteStringA("s", "k", "new"));
  // Reading through that earlier stream must still give the old bytes.
  const std::string seen(std::istreambuf_iterator<char>(opened_before), {});
  EXPECT_EQ(seen, "[s]\nk=old\n") << "the old file must be replaced, not rewritten in place";
  EXPECT_EQ(ReadRaw(), "[s]\nk=new\n");
}

TEST_F(ProfileFileTest, ConcurrentWritersLoseNoUpdate) {
  ProfileFile file(path_);
  // Two threads write 200 distinct keys each into one section. Each write reads, modifies and
  // replaces the whole file; without WriteMutex, one thread could replace the file from content
  // that lacks the other's latest key.
  auto writer = [&file](const std::string& prefix) {
    for (int i = 0; i < 200; ++i) {
      const std::string index = std::to_string(i);
      ASSERT_TRUE(file.WriteStringA("Base", prefix + index, "value" + index));
    }
  };
  std::thread first(writer, "a");
  std::thread second(writer, "b");
  first.join();
  second.join();
  for (int i = 0; i < 200; ++i) {
    const std::string index = std::to_string(i);
    EXPECT_EQ(file.GetStringA("Base", "a" + index, "", 128), "value" + index);
    EXPECT_EQ(file.GetStringA("Base", "b" + index, "", 128), "value" + index);
  }
  // Four hundred replacements left no temporary file.
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"config.ini"});
}

TEST_F(ProfileFileTest, ReadersDuringWritesAlwaysSeeAWholeFile) {
  ProfileFile file(path_);
  // Written before the writer thread starts, so every whole version of the file holds Stable=yes.
  ASSERT_TRUE(file.WriteStringA("Base", "Stable", "yes"));
  std::thread writer([&file] {
    for (int i = 0; i < 100; ++i) file.WriteStringA("Base", "Counter", std::to_string(i));
  });
  int misses = 0;
  // A reader that saw a partly written file could miss Stable; each miss is counted.
  for (int i = 0; i < 300; ++i) {
    if (file.GetStringA("Base", "Stable", "", 128) != "yes") ++misses;
  }
  writer.join();
  EXPECT_EQ(misses, 0);
  // The writer's last value is 99, written when i reaches 99.
  EXPECT_EQ(file.GetIntA("Base", "Counter", -1), 99);
}

}  // namespace
}  // namespace platform
