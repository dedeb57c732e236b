// CInstaller: the package runner. It runs the downloaded package silently with a
// command line that carries the user's choices, reads the package's standard output
// (the console protocol, console_protocol.h) and turns it into reports.
//
// Reports, all through the callback, on the runner's worker thread:
//   2001 (0.0, "") and 2002 (0.0, "") when a run begins;
//   2002 (number) for every "Progress=" line;
//   2003 (0.0, "") for "State=Success"; (1.0, "") when the package ended without a
//        verdict, whatever its exit code;
//   2004 (0.0, "安装包安装失败") for "State=Fail"; (1000.0, text) for "Error=";
//        (2.0, "") when the package could not be started (missing or not
//        executable, a pipe that cannot be made, a command line of 1024 characters
//        or more);
//   3000-3005, 3007-3009 for the path, start-up and message keys (see Parse).
//
// The command line, built by Start, in this order ("true"/"false" in lower case):
//   "<package_command> /S -console=show -version=1.0.0 -adminact=A -authorizationact=T
//    -dsc=D -ssc=Q", then ` -inslang="LANG"` when a language is set, then a blank and
//   the extra package options (set_inst_cmd) when not empty, then ` -instdir="DIR"`
//   and ` /D=DIR` (unquoted, always last) when an installation folder is set.
//
// How a run reads the package (console_reader.h):
//  - it notices the package's end even while a read is pending, for example when a
//    process that the package started keeps the output pipe open; it then reads
//    what is still waiting in the pipe before it decides that no verdict came;
//  - standard error is read and thrown away on a thread of its own (ConsoleProcess);
//  - after a verdict the output pipe keeps being read and what arrives is thrown
//    away until the package ends, so a package that keeps writing never blocks; no
//    second verdict is reported;
//  - lines are put together across reads, so a line that straddles two reads of
//    1024 bytes is seen whole;
//  - output is decoded as the Windows code-page service decodes it: a byte that is
//    not valid in the code page becomes U+FFFD and the rest of the chunk is kept;
//    an "Encode=" number that names no code page this system knows selects the ANSI
//    code page;
//  - before the start the package file gets owner execute permission, which a
//    downloaded file lacks here.
// A run ends only when the package has ended: the runner waits for it without a time
// limit, as the destructor waits for the run.
//
// Threads: construct, set the choices and call Start from one thread at a time (the
// controller's); the run and every report happen on the worker. The choices must not
// change while a run is active. code_page() and IsRunning() may be read from any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "src/core/stage_report.h"
#include "src/install/console_reader.h"
#include "src/install/console_stage.h"

class CInstaller : public ConsoleStage {
 public:
  // `package_command` is the package path enclosed in double quotes. The three flags
  // are initial values that the controller overwrites before the start.
  // `poll_interval` is how long a run waits for output before it looks whether the
  // package has ended (tests shorten it).
  CInstaller(StageCallback callback, std::wstring package_command, std::wstring install_dir,
             bool desktop_shortcut = true, bool quick_launch_shortcut = true, bool admin_account = true,
             std::chrono::milliseconds poll_interval = console_protocol::kPollInterval);
  // Waits for a run in progress (and so for its package) to end.
  ~CInstaller() override;

  void set_install_dir(std::wstring install_dir) { install_dir_ = std::move(install_dir); }
  void set_desktop_shortcut(bool value) { desktop_shortcut_ = value; }
  void set_quick_launch_shortcut(bool value) { quick_launch_shortcut_ = value; }
  void set_admin_account(bool value) { admin_account_ = value; }
  void set_admin_token(bool value) { admin_token_ = value; }
  void set_language(std::wstring language) { language_ = std::move(language); }
  // Extra package options (the configured InstCmd), "" for none.
  void set_inst_cmd(std::wstring inst_cmd) { inst_cmd_ = std::move(inst_cmd); }

  // Builds the command line, waits for an earlier run to end, and starts a new run on
  // a worker thread named "ABDEF". Returns at once. When no thread can be made, the
  // package cannot be started either: (2004, 2.0, "") is reported on the calling
  // thread.
  void Start();

  // One run (see above). Called on the worker by Start.
  void Run() override;

  // Interprets one decoded chunk of output, reports every key line in order, and
  // returns 0 (no verdict in the chunk), 1 (the last verdict was success) or 1000
  // (the last verdict was failure). Keys, tested in this order:
  //   "Progress=" %lf -> 2002 (number); "InstPath=" -> 3000 (text);
  //   "State=" trimmed "Success" -> 2003, "Fail" -> 2004, else ignored;
  //   "InstallVersion=" %d.%d.%d -> nothing; "ExePath=" -> trace "ExePath: %s", 3001;
  //   "StartExe=" -> 3001; "UninstExePath=", "UninstExe=" -> 3002; "UninstEp=" -> 3003;
  //   "Error=" -> 2004 (1000.0, text); "TopShowDetention=" %d -> 3007 and
  //   "FinsihCloseDetention=" %d -> 3008 (the number as unsigned 32 bits);
  //   "StartUrl=" -> 3004; "StartupStyle=" trimmed "NonStartup" 0, "AutoStartup" 1,
  //   "UserStartup" 2, else 0 -> 3005; "Encode=" -> code page for the next chunk
  //   (console_protocol::PackageCodePage); "Message=" -> 3009 (text).
  // Called by the run; tests may call it while no run is active.
  std::int32_t Parse(std::wstring_view text) override;

 private:
  // The program path inside the quoted package command.
  std::wstring PackagePath() const;

  std::wstring package_command_;
  std::wstring install_dir_;
  bool quick_launch_shortcut_;
  bool desktop_shortcut_;
  bool admin_account_;
  bool admin_token_ = true;
  std::wstring language_;
  std::wstring inst_cmd_;
};
