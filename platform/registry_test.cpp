/*
 * Runs each test against a private store by pointing XDG_CONFIG_HOME at a fresh temporary folder,
 * then checks behaviour through the public functions and, where the layout matters, through the
 * files on disk. RegistryTest builds that sandbox and restores the environment.
 * RegistryRoundTripTest reuses it with a table of types and byte patterns. Most tests call
 * CreateKey first, because SetValue fails on a missing key and never creates folders.
 */
#include "platform/registry.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "testing/files.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace platform::registry {
namespace {

constexpr std::wstring_view kProductKey = L"Software\\TarvexSoft\\Quillmark";

// Keeps only the low byte of each int, so literals such as 0xFF and 0x80 fit. A value of 256 would
// become 0.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> bytes;
  for (const int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
  return bytes;
}

// UTF-16LE code units as bytes, without a terminator, as the installer stores
// REG_SZ text.
std::vector<std::uint8_t> Utf16Bytes(std::wstring_view text) {
  // Characters above U+FFFF become a surrogate pair here, so the emoji used later takes two units,
  // or four bytes.
  const std::u16string units = WideToUtf16(text);
  std::vector<std::uint8_t> bytes;
  for (const char16_t unit : units) {
    // Low byte first, as in UTF-16LE: L"a" becomes {0x61, 0x00}.
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

// Points XDG_CONFIG_HOME at a temporary folder (not created yet, as on a fresh
// account) and puts the environment back afterwards.
class RegistryTest : public ::testing::Test {
 protected:
  // Every regular file below `folder`.
  static std::vector<std::filesystem::path> FilesBelow(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    // Counts regular files only, so key folders are left out. Tests use this count to check one
    // file per value and that no temporary file is left behind.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
  }

  static std::string ReadRaw(const std::filesystem::path& path) { return tarvex_test::ReadFile(path); }

  // Members are initialised in declaration order. temp_ must come before sandbox_, and sandbox_
  // before root_ and the ScopedEnv members that use it. root_ is the path RootFolder builds from
  // the XDG_CONFIG_HOME set below.
  tarvex_test::TempDir temp_{"registry_test"};
  const std::filesystem::path sandbox_ = temp_.path();
  const std::filesystem::path root_ = sandbox_ / "config" / "tarvex-registry";

 private:
  // Tests change both; each is put back afterwards.
  tarvex_test::ScopedEnv config_home_{"XDG_CONFIG_HOME", (sandbox_ / "config").string()};
  tarvex_test::ScopedEnv home_{"HOME", std::getenv("HOME")};
};

TEST_F(RegistryTest, RootFollowsTheEnvironmentAtEveryCall) {
  EXPECT_EQ(RootFolder(), root_);
  ASSERT_TRUE(CreateKey(kProductKey));
  EXPECT_TRUE(std::filesystem::is_directory(root_));
  struct stat status;
  ASSERT_EQ(::stat(root_.c_str(), &status), 0);
  // CreateKey makes the root with mode 0700. The mask drops the file-type bits from st_mode.
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  ::setenv("HOME", (sandbox_ / "home").c_str(), 1);
  // An empty or a relative XDG_CONFIG_HOME both fall back to HOME/.config. Here HOME is a sandbox
  // folder that holds no keys yet.
  for (const char* ignored : {"", "relative/config"}) {
    ::setenv("XDG_CONFIG_HOME", ignored, 1);
    EXPECT_EQ(RootFolder(), sandbox_ / "home" / ".config" / "tarvex-registry") << ignored;
    EXPECT_FALSE(KeyExists(kProductKey)) << "the store moved with the environment";
  }
  ::unsetenv("XDG_CONFIG_HOME");
  // CreateKey also makes the missing parents of the root, so the sandbox's home/.config is created
  // by this call.
  ASSERT_TRUE(CreateKey(kProductKey));
  EXPECT_TRUE(std::filesystem::is_directory(sandbox_ / "home" / ".config" / "tarvex-registry"));
}

TEST_F(RegistryTest, CreateKeyCreatesEveryLevel) {
  EXPECT_FALSE(KeyExists(kProductKey));
  ASSERT_TRUE(CreateKey(kProductKey));
  // Intermediate keys are real folders, so they exist as keys in their own right.
  EXPECT_TRUE(KeyExists(L"Software"));
  EXPECT_TRUE(KeyExists(L"Software\\TarvexSoft"));
  EXPECT_TRUE(KeyExists(kProductKey));
  EXPECT_FALSE(KeyExists(L"Software\\Other"));
  // MakeFolder accepts EEXIST when the path is already a folder, so creating a key again succeeds.
  EXPECT_TRUE(CreateKey(kProductKey)) << "an existing key is fine";
}

TEST_F(RegistryTest, MalformedKeyPathsAreRefused) {
  // Each path is empty or has an empty component. KeyEntries refuses these before any folder is
  // made.
  for (const std::wstring_view path : {L"", L"\\Software", L"Software\\", L"Software\\\\Quillmark", L"\\"}) {
    EXPECT_FALSE(CreateKey(path)) << WideToUtf8(path);
    EXPECT_FALSE(KeyExists(path)) << WideToUtf8(path);
  }
  // Refusal comes before any mkdir, so even the valid first component of "Software\\" leaves no
  // folder behind.
  EXPECT_FALSE(std::filesystem::exists(root_ / "k-software"));
  // A lone low surrogate is not valid Unicode, so EntryName refuses it for key and value names
  // alike.
  const std::wstring lone_surrogate(1, static_cast<wchar_t>(0xDC00));
  EXPECT_FALSE(CreateKey(lone_surrogate));
  ASSERT_TRUE(CreateKey(kProductKey));
  EXPECT_FALSE(SetValue(kProductKey, lone_surrogate, ValueType::kDword, Bytes({1, 0, 0, 0})));
}

struct RoundTripCase {
  const char* name;
  ValueType type;
  std::vector<std::uint8_t> data;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }

class RegistryRoundTripTest : public RegistryTest, public ::testing::WithParamInterface<RoundTripCase> {};

// The test passes only if both the type and the exact bytes come back.
TEST_P(RegistryRoundTripTest, KeepsTypeAndBytes) {
  const RoundTripCase& c = GetParam();
  ASSERT_TRUE(CreateKey(kProductKey));
  // Seven bytes of another type are written first, so the real case is a replacement. A longer old
  // file must leave neither trailing bytes nor its old type.
  ASSERT_TRUE(SetValue(kProductKey, L"Value", ValueType::kBinary, Bytes({9, 9, 9, 9, 9, 9, 9})));
  ASSERT_TRUE(SetValue(kProductKey, L"Value", c.type, c.data));
  const std::optional<Value> value = QueryValue(kProductKey, L"Value");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->type, c.type);
  EXPECT_EQ(value->data, c.data);
}

// The cases cover empty data, odd lengths, embedded NULs, a type number outside the enum and a
// large value. The lambda names each instance after its name field, which holds only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistryRoundTripTest,
    ::testing::Values(RoundTripCase{"None", ValueType::kNone, {}},
                      RoundTripCase{"StringWithoutTerminator", ValueType::kString, Utf16Bytes(L"/opt/Quillmark 安装")},
                      RoundTripCase{"StringOfOddLength", ValueType::kString, Bytes({'a', 0, 'b'})},
                      RoundTripCase{"EmptyString", ValueType::kString, {}},
                      RoundTripCase{"ExpandString", ValueType::kExpandString,
                                    Utf16Bytes(std::wstring(L"%APPDATA%\\x") + L'\0')},
                      RoundTripCase{"BinaryOddLength", ValueType::kBinary, Bytes({0, 0xFF, 0, 0x80, 0x0A})},
                      RoundTripCase{"Dword", ValueType::kDword, Bytes({0x78, 0x56, 0x34, 0x12})},
                      RoundTripCase{"MultiString", ValueType::kMultiString, Utf16Bytes(std::wstring(L"a\0bc\0\0", 6))},
                      RoundTripCase{"Qword", ValueType::kQword, Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
                      RoundTripCase{"UnlistedTypeNumber", static_cast<ValueType>(0xFFFFFFFFu), Bytes({7})},
                      RoundTripCase{"LargeBinary", ValueType::kBinary, std::vector<std::uint8_t>(70001, 0x5A)}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(RegistryTest, UnterminatedUtf16StringReadsBackWhole) {
  // The path mixes non-ASCII letters with an emoji outside the BMP. The expected size therefore
  // counts UTF-16 units: the emoji is two units, or four bytes.
  const std::wstring path = L"/opt/Quillmark/程序 \U0001F600";
  ASSERT_TRUE(CreateKey(kProductKey));
  ASSERT_TRUE(SetValue(kProductKey, L"InstallPath", ValueType::kString, Utf16Bytes(path)));
  const std::optional<Value> value = QueryValue(kProductKey, L"InstallPath");
  ASSERT_TRUE(value);
  ASSERT_EQ(value->data.size(), WideToUtf16(path).size() * 2);
  std::u16string units;
  // Rebuilds little-endian pairs. The bound i + 1 < size never reads past an odd last byte.
  for (std::size_t i = 0; i + 1 < value->data.size(); i += 2) {
    units.push_back(static_cast<char16_t>(value->data[i] | (value->data[i + 1] << 8)));
  }
  EXPECT_EQ(Utf16ToWide(units), path);
}

TEST_F(RegistryTest, KeyAndValueNamesIgnoreAsciiCase) {
  // EscapeName lowers A-Z, so all these spellings map to the same entries. The second SetValue
  // replaces the first value.
  ASSERT_TRUE(CreateKey(L"SOFTWARE\\tarvexsoft\\QuillMark"));
  EXPECT_TRUE(KeyExists(kProductKey));
  ASSERT_TRUE(SetValue(kProductKey, L"InstallPath", ValueType::kDword, Bytes({1, 0, 0, 0})));
  ASSERT_TRUE(SetValue(L"software\\TARVEXSOFT\\quillmark", L"INSTALLPATH", ValueType::kDword, Bytes({2, 0, 0, 0})));
  const std::optional<Value> value = QueryValue(L"Software\\TarvexSoft\\QUILLMARK", L"installpath");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->data, Bytes({2, 0, 0, 0})) << "one value, replaced";
  // Exactly one file remains: key folders are not files, and the two writes shared one value.
  EXPECT_EQ(FilesBelow(root_).size(), 1u);
  // Only ASCII folds: other letters keep their case, as distinct names.
  ASSERT_TRUE(SetValue(kProductKey, L"Ä", ValueType::kDword, Bytes({3, 0, 0, 0})));
  EXPECT_FALSE(QueryValue(kProductKey, L"ä"));
}

// Path syntax is escaped: "." becomes %2E, "/" %2F, "%" %25, "\\" %5C and NUL %00. So "a/b" is
// stored as "k-a%2Fb", while "a%2Fb" becomes "k-a%252Fb" and stays distinct.
TEST_F(RegistryTest, HostileNamesStayInsideTheRootAndApart) {
  const std::vector<std::wstring> key_names = {L"..", L".", L"a/b", L"a%2Fb", L"/etc", std::wstring(L"x\0y", 3), L"~"};
  const std::vector<std::wstring> value_names = {
      L"..", L"../../../escape",     L"a/b",  L"a\\b",           L"a%5Cb", L"", L"%", L"/etc/passwd",
      L".",  std::wstring(L"\0", 1), L"v-..", L".tarvex-tmp-1-0"};
  std::vector<std::wstring> keys;
  for (const std::wstring& name : key_names) keys.push_back(std::wstring(kProductKey) + L"\\" + name);
  // The ".." components are escaped even at the top level, so this makes three nested keys below
  // the root.
  keys.push_back(L"..\\..\\..\\outside");
  for (const std::wstring& key : keys) {
    ASSERT_TRUE(CreateKey(key)) << WideToUtf8(key);
    for (std::size_t i = 0; i < value_names.size(); ++i) {
      // Each value's data spells its own key and name. Any two names that collided would read back
      // the other's data.
      const std::vector<std::uint8_t> data = Utf16Bytes(key + L"|" + value_names[i]);
      ASSERT_TRUE(SetValue(key, value_names[i], ValueType::kString, data));
    }
  }
  for (const std::wstring& key : keys) {
    for (const std::wstring& name : value_names) {
      const std::optional<Value> value = QueryValue(key, name);
      ASSERT_TRUE(value);
      EXPECT_EQ(value->data, Utf16Bytes(key + L"|" + name)) << "names must not collide";
    }
  }
  // Everything written lies below the root, and the root holds nothing else.
  const std::vector<std::filesystem::path> files = FilesBelow(sandbox_);
  // Files are counted across the whole sandbox, not just the root, which shows nothing was written
  // beside the root.
  EXPECT_EQ(files.size(), keys.size() * value_names.size());
  for (const std::filesystem::path& file : files) {
    const std::string relative = file.lexically_relative(root_).string();
    // An empty relative path, or one starting with "..", would mean the file lies at or outside
    // the root.
    EXPECT_FALSE(relative.empty() || relative.starts_with("..")) << file;
  }
  EXPECT_FALSE(std::filesystem::exists(sandbox_ / "outside"));
  EXPECT_FALSE(std::filesystem::exists(sandbox_ / "config" / "outside"));
}

TEST_F(RegistryTest, NamesBeyondTheFileSystemLimitAreRefused) {
  ASSERT_TRUE(CreateKey(kProductKey));
  // Lowercase letters are not escaped, so 253 of them fill the 255-byte limit exactly. With 254
  // the entry is 256 bytes and is refused.
  const std::wstring longest(253, L'n');  // "v-" + 253 bytes = 255
  EXPECT_TRUE(SetValue(kProductKey, longest, ValueType::kBinary, Bytes({1})));
  EXPECT_TRUE(QueryValue(kProductKey, longest));
  const std::wstring too_long(254, L'n');
  EXPECT_FALSE(SetValue(kProductKey, too_long, ValueType::kBinary, Bytes({1})));
  EXPECT_FALSE(QueryValue(kProductKey, too_long));
  // Each "." escapes to three bytes, so 100 dots give "k-" plus 300 bytes, over the limit.
  EXPECT_FALSE(CreateKey(std::wstring(kProductKey) + L"\\" + std::wstring(100, L'.')));
}

TEST_F(RegistryTest, MissingKeyOrValue) {
  // SetValue needs an existing key folder, and none of these three calls creates folders, so the
  // root stays absent.
  EXPECT_FALSE(SetValue(kProductKey, L"InstallPath", ValueType::kString, Utf16Bytes(L"x")));
  EXPECT_FALSE(QueryValue(kProductKey, L"InstallPath"));
  EXPECT_FALSE(DeleteValue(kProductKey, L"InstallPath"));
  EXPECT_FALSE(std::filesystem::exists(root_)) << "reading or a failed write creates nothing";
  ASSERT_TRUE(CreateKey(kProductKey));
  EXPECT_FALSE(QueryValue(kProductKey, L"InstallPath"));
  EXPECT_FALSE(DeleteValue(kProductKey, L"InstallPath"));
  // A value lives only in its own key's folder, so the parent key has no such value.
  EXPECT_FALSE(QueryValue(L"Software\\TarvexSoft", L"InstallPath")) << "values are per key";
}

TEST_F(RegistryTest, DeleteValueRemovesOnlyThatValue) {
  ASSERT_TRUE(CreateKey(kProductKey));
  ASSERT_TRUE(SetValue(kProductKey, L"InstallPath", ValueType::kString, Utf16Bytes(L"/opt/q")));
  ASSERT_TRUE(SetValue(kProductKey, L"UnInstallEp", ValueType::kString, Utf16Bytes(L"/opt/u")));
  // The differently cased name reaches the same file.
  EXPECT_TRUE(DeleteValue(kProductKey, L"INSTALLPATH"));
  EXPECT_FALSE(QueryValue(kProductKey, L"InstallPath"));
  // The file is gone, so unlink fails and DeleteValue reports false.
  EXPECT_FALSE(DeleteValue(kProductKey, L"InstallPath"));
  EXPECT_TRUE(QueryValue(kProductKey, L"UnInstallEp"));
  EXPECT_TRUE(KeyExists(kProductKey));
}

TEST_F(RegistryTest, CorruptValueFilesReadAsMissing) {
  ASSERT_TRUE(CreateKey(kProductKey));
  ASSERT_TRUE(SetValue(kProductKey, L"InstallPath", ValueType::kString, Utf16Bytes(L"/opt/q")));
  // The test finds the single value file by listing, rather than by building its stored name.
  const std::vector<std::filesystem::path> files = FilesBelow(root_);
  ASSERT_EQ(files.size(), 1u);
  const std::string good = ReadRaw(files[0]);
  // Each case fails one check in QueryValue. The empty and five-byte cases are under 12 bytes. The
  // magic and junk cases fail the magic. The cut and extended cases fail the size field, which
  // must equal the bytes after the header.
  const std::vector<std::string> corruptions = {
      "",                               // empty
      good.substr(0, 5),                // header cut short
      good.substr(0, good.size() - 1),  // data cut short
      good + "x",                       // trailing bytes
      "XXXX" + good.substr(4),          // wrong magic
      std::string(4096, '\xFF'),        // junk
  };
  for (const std::string& corrupt : corruptions) {
    // ofstream with trunc rewrites the same file in place, which SetValue itself never does.
    std::ofstream(files[0], std::ios::binary | std::ios::trunc) << corrupt;
    EXPECT_FALSE(QueryValue(kProductKey, L"InstallPath")) << corrupt.size() << " bytes";
  }
  // A folder where a value file should be.
  std::filesystem::remove(files[0]);
  // ReadValueFile refuses anything but a regular file. DeleteValue refuses through lstat's S_ISDIR
  // check before it calls unlink.
  std::filesystem::create_directory(files[0]);
  EXPECT_FALSE(QueryValue(kProductKey, L"InstallPath"));
  EXPECT_FALSE(DeleteValue(kProductKey, L"InstallPath"));
  EXPECT_FALSE(SetValue(kProductKey, L"InstallPath", ValueType::kDword, Bytes({1, 0, 0, 0})));
  std::filesystem::remove(files[0]);
  // Writing again repairs the value.
  ASSERT_TRUE(SetValue(kProductKey, L"InstallPath", ValueType::kDword, Bytes({1, 0, 0, 0})));
  EXPECT_TRUE(QueryValue(kProductKey, L"InstallPath"));
}

TEST_F(RegistryTest, ReplaceIsAtomic) {
  ASSERT_TRUE(CreateKey(kProductKey));
  ASSERT_TRUE(SetValue(kProductKey, L"InstallPath", ValueType::kString, Utf16Bytes(L"/old")));
  const std::vector<std::filesystem::path> files = FilesBelow(root_);
  ASSERT_EQ(files.size(), 1u);
  const std::string old_content = ReadRaw(files[0]);
  struct stat status;
  ASSERT_EQ(::stat(files[0].c_str(), &status), 0);
  // The 0600 mode is the one SetValue passes to ReplaceFileAtomically.
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // A stream opened before the write stays on the old file. If SetValue rewrote that file in
  // place, this stream would read the new bytes.
  std::ifstream opened_before(files[0], std::ios::binary);
  ASSERT_TRUE(SetValue(kProductKey, L"InstallPath", ValueType::kString, Utf16Bytes(L"/new/path")));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(opened_before), {}), old_content)
      << "the value file must be replaced, not rewritten in place";
  EXPECT_EQ(QueryValue(kProductKey, L"InstallPath")->data, Utf16Bytes(L"/new/path"));
  // An equal listing means the same single path and no temporary entry left behind.
  EXPECT_EQ(FilesBelow(root_), files) << "no temporary file left behind";
}

TEST_F(RegistryTest, ReadersNeverSeeAHalfWrittenValue) {
  ASSERT_TRUE(CreateKey(kProductKey));
  const std::vector<std::uint8_t> short_data(3, 0x11);
  // A torn read of alternating 3-byte and 50000-byte values would show up as a refused file or as
  // data equal to neither value. Both count as bad reads.
  const std::vector<std::uint8_t> long_data(50000, 0x22);
  ASSERT_TRUE(SetValue(kProductKey, L"Blob", ValueType::kBinary, short_data));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 100; ++i) {
      SetValue(kProductKey, L"Blob", ValueType::kBinary, i % 2 == 0 ? long_data : short_data);
    }
    done = true;
  });
  int bad_reads = 0;
  // The reader polls until the atomic flag says all 100 writes are done, so reads overlap the
  // writes throughout.
  while (!done) {
    const std::optional<Value> value = QueryValue(kProductKey, L"Blob");
    if (!value || (value->data != short_data && value->data != long_data)) ++bad_reads;
  }
  writer.join();
  EXPECT_EQ(bad_reads, 0);
}

}  // namespace
}  // namespace platform::registry
