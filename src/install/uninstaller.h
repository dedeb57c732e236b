// UnInstaller: runs the previous version's own uninstaller program silently, from a
// copy in the installer's temporary folder (the program lives inside the folder it
// removes), reads its console output with a reduced key set, and reports the outcome.
//
// Reports, all through the callback, on the uninstaller's worker thread:
//   5004 (1.0, "可执行卸载文件不存在") when the copy does not exist (then nothing else);
//   5002 (0.0, "") first in every other run, and (number) for every "Progress=" line;
//   5004 (2.0, "") when the program cannot be started (not executable, a pipe that
//        cannot be made, a command line of 1024 characters or more);
//   5003 (0.0, "") for "State=Success"; 5005 (0.0, text) for "Error=";
//   5005 (0.0, "安装包卸载失败") for "State=Fail";
//   5003 (1.0, "") when the program ended without any verdict, whatever its exit code.
// Every chunk is interpreted until the program ends, so two verdicts may both be
// reported; no final report follows a verdict.
//
// The command line, built by Start:
//   "\"<uninstaller_copy>\" /S -adminact=A -authorizationact=T -console=show _?=<old_dir>"
// with the copy path quoted (the temporary folder may hold blanks) and the old folder
// unquoted; A is "true" when the user at the
// console has an administrator account, T when this process runs elevated. "_?="
// names the installation to remove (and makes the program run in place rather than
// from a further copy); everything after it, blanks included, is the folder, so it is
// always the last switch.
//
// How a run reads the program (console_reader.h): as the package runner does, it
// notices the program's end while a read is pending, drains standard error, puts
// lines together across reads, and reads what is still waiting in the output pipe
// once the program has ended, so a last "State=Fail" or "Error=" line is not lost
// and a failed uninstall is never reported as a success. Before the start the copy
// gets owner execute permission, which a copied download lacks here.
//
// Threads: construct and Start on one thread (the controller's); the run and every
// report happen on the worker. The destructor waits for the run (and so for the
// program) without a time limit. code_page() and IsRunning() may be read from any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "src/core/stage_report.h"
#include "src/install/console_reader.h"
#include "src/install/console_stage.h"

class UnInstaller : public ConsoleStage {
 public:
  // `poll_interval` is how long a run waits for output before it looks whether the
  // program has ended (tests shorten it).
  UnInstaller(StageCallback callback, std::wstring uninstaller_copy, std::wstring old_dir,
              std::chrono::milliseconds poll_interval = console_protocol::kPollInterval);
  ~UnInstaller() override;

  // Builds the command line and starts the run on a worker thread named
  // "UnInstaller". Returns at once. An uninstaller is started once; later calls do
  // nothing. When no thread can be made, (5004, 2.0, "") is reported on the calling
  // thread.
  void Start();

  // The run (see above). Called on the worker by Start.
  void Run() override;

  // Interprets one decoded chunk and returns 0 (no verdict), 1 (the last verdict was
  // success) or 1000 (failure). Keys, in this order: "Progress=" %lf -> 5002;
  // "Error=" -> 5005 (text); "State=" trimmed "Success" -> 5003, "Fail" -> 5005,
  // else ignored; "Encode=" trimmed "UTF8" -> code page 65001 from the next chunk,
  // anything else -> 0. Every other line is ignored.
  std::int32_t Parse(std::wstring_view text) override;

 private:
  std::wstring uninstaller_copy_;
  std::wstring old_dir_;
  bool started_ = false;
};
