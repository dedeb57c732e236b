// Helpers shared by the package-installation tests: a report recorder, fixture
// programs (shell scripts and copies of the demo package), and scoped changes of the
// locale and the environment.
#pragma once

#include <locale.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/process_test_helpers.h"
#include "src/core/installer_settings.h"
#include "src/core/stage_report.h"
#include "testing/files.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace install_test {

using platform::testing::Eventually;
using platform::testing::ReadFile;
using platform::testing::TempDir;
using platform::testing::WriteFile;
using tarvex_test::ScopedEnv;

// A short poll interval for runs whose waits do not matter to the test.
inline constexpr std::chrono::milliseconds kFastPoll{5};
// How long a run may take before a test gives up on it (never reached when all is
// well; it only keeps a broken build from hanging the suite).
inline constexpr std::chrono::seconds kRunLimit{90};

// A report as the window receives it: the code by its number.
struct Report {
  std::int32_t code = 0;
  double value = 0.0;
  std::wstring text;
  bool operator==(const Report&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Report& report) {
  return out << "(" << report.code << ", " << report.value << ", \"" << platform::WideToUtf8(report.text) << "\")";
}

// Collects the reports of a stage, from whatever thread they come. `on_report`, when
// set, runs on the reporting thread after the report has been recorded.
class Recorder {
 public:
  StageCallback callback() {
    return [this](StageCode code, double value, const wchar_t* text) {
      {
        std::lock_guard lock(mutex_);
        reports_.push_back({CodeNumber(code), value, text});
      }
      if (on_report) on_report(CodeNumber(code), value);
    };
  }

  std::vector<Report> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::vector<std::int32_t> codes() const {
    std::vector<std::int32_t> codes;
    for (const Report& report : reports()) codes.push_back(report.code);
    return codes;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    reports_.clear();
  }

  std::function<void(std::int32_t, double)> on_report;

 private:
  mutable std::mutex mutex_;
  std::vector<Report> reports_;
};

// Sets the process locale for the life of the object. Code page 0 (the "ANSI" code
// page) is the locale's code set: "C" makes it ASCII, "C.UTF-8" UTF-8.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) : old_(::setlocale(LC_ALL, nullptr)) {
    if (::setlocale(LC_ALL, name) == nullptr) ADD_FAILURE() << "no locale " << name;
  }
  ~ScopedLocale() { ::setlocale(LC_ALL, old_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  std::string old_;
};

inline std::wstring Wide(const std::filesystem::path& path) { return platform::Utf8ToWide(path.string()); }
inline std::wstring Quoted(const std::filesystem::path& path) { return L"\"" + Wide(path) + L"\""; }

// A shell script, by default without execute permission (as a download has none).
inline void WriteScript(const std::filesystem::path& path, const std::string& body,
                        std::filesystem::perms permissions = std::filesystem::perms(0644)) {
  WriteFile(path, "#!/bin/sh\n" + body, permissions);
}

// A copy of the demo package, without execute permission.
inline void CopyDemoPackage(const std::filesystem::path& target) {
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(DEMO_PACKAGE_PATH, target, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(target, std::filesystem::perms(0644));
}

// The pid of `role` ("package", "grandchild") from the demo's pid file, or 0.
inline pid_t DemoPid(const std::filesystem::path& pid_file, const std::string& role) {
  std::istringstream lines(ReadFile(pid_file).value_or(""));
  for (std::string name, pid; lines >> name;) {
    if (name == "hanging") continue;
    lines >> pid;
    if (name == role) return static_cast<pid_t>(std::stol(pid));
  }
  return 0;
}

inline bool DemoSaid(const std::filesystem::path& pid_file, const std::string& word) {
  return ReadFile(pid_file).value_or("").find(word) != std::string::npos;
}

// Kills what the demo noted in its pid file and still runs: the package (a process
// running `package`) and its grandchild (a "sleep"). A process id that has been
// reused by another program is left alone.
inline void KillDemoProcesses(const std::filesystem::path& pid_file, const std::filesystem::path& package) {
  const auto kill_if = [](pid_t pid, const std::string& marker) {
    if (pid <= 0) return;
    const std::string command = ReadFile("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
    if (command.find(marker) != std::string::npos) ::kill(pid, SIGKILL);
  };
  kill_if(DemoPid(pid_file, "package"), package.string());
  kill_if(DemoPid(pid_file, "grandchild"), "sleep");
}

inline bool IsAlive(pid_t pid) {
  const std::optional<char> state = platform::testing::ProcessState(pid);
  return state && *state != 'Z';
}

// Waits until `stage` (a CInstaller or an UnInstaller) has finished its run.
template <typename Stage>
bool Finishes(const Stage& stage, std::chrono::milliseconds limit = kRunLimit) {
  return Eventually([&stage] { return !stage.IsRunning(); }, limit);
}

}  // namespace install_test
