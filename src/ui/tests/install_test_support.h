// Helpers shared by the tests of the install preconditions and records: a private
// registry store and %APPDATA%, native paths as the window's wide texts, and the
// shared test helpers they use (a test file says `using namespace ui_test;`).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/codepage.h"
#include "testing/files.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace ui_test {

namespace fs = std::filesystem;
using tarvex_test::ScopedEnv;
using tarvex_test::TempDir;
using tarvex_test::WriteFile;

inline std::wstring Wide(const std::filesystem::path& path) { return platform::Utf8ToWide(path.string()); }

// The registry store (XDG_CONFIG_HOME) and %APPDATA% inside a temporary folder, so the
// tests neither see nor change the user's.
class PrivateStoreTest : public testing::Test {
 protected:
  PrivateStoreTest()
      : config_home_("XDG_CONFIG_HOME", (root_.path() / "config").c_str()),
        app_data_("APPDATA", (root_.path() / "appdata").c_str()) {}

  tarvex_test::TempDir root_;
  tarvex_test::ScopedEnv config_home_, app_data_;
};

}  // namespace ui_test
