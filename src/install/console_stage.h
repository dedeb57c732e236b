// ConsoleStage: what the package runner (CInstaller) and the previous-version
// uninstaller (UnInstaller) share. Each runs one console program silently on a worker
// thread, reads its standard output through the console protocol (console_reader.h)
// and turns the key lines into reports; the stage itself interprets the lines (Parse).
//
// A run (RunProgram) gives the program owner execute permission, which a downloaded
// or copied file lacks here, starts it with command_line(), reads its output until it
// ends, waits for it, and reports (success, 1.0, "") when no verdict came. A program
// that cannot be started is reported as (failure, 2.0, "").
//
// Threads: the stage's owner constructs it and starts runs from one thread at a time;
// the run and every report happen on the worker. The destructor waits for a run in
// progress (and so for its program) without a time limit. code_page() and IsRunning()
// may be read from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "src/core/stage_report.h"
#include "src/core/thread.h"
#include "src/install/console_reader.h"

class ConsoleStage {
 public:
  virtual ~ConsoleStage();

  ConsoleStage(const ConsoleStage&) = delete;
  ConsoleStage& operator=(const ConsoleStage&) = delete;

  // One run of the stage (each stage describes its own). Called on the worker that
  // the stage's Start made.
  virtual void Run() = 0;

  // Interprets one decoded chunk of output, reports its key lines in order and
  // returns 0 (no verdict in the chunk), 1 (the last verdict was success) or 1000
  // (failure). Called by the run; tests may call it while no run is active.
  virtual std::int32_t Parse(std::wstring_view text) = 0;

  // The command line of the last start (for the starting thread).
  const std::wstring& command_line() const { return command_line_; }
  // The code page the program's output is decoded from; 0 at construction, kept
  // across runs.
  std::int32_t code_page() const { return code_page_.load(); }
  // True from the start until the run has ended (program gone, final report sent).
  bool IsRunning() const { return running_.load(); }

 protected:
  ConsoleStage(StageCallback callback, std::chrono::milliseconds poll_interval);

  // Starts Run() on a new worker named `thread_name` once an earlier worker has ended;
  // IsRunning() is true until Run() has returned. False, with no worker and
  // IsRunning() false, when no thread can be made.
  bool StartWorker(const wchar_t* thread_name);

  // The run described above, of the program at `program` (the first word of
  // command_line()). `after_verdict` says whether output after a verdict is still
  // interpreted.
  void RunProgram(const std::wstring& program, console_protocol::AfterVerdict after_verdict, StageCode failure,
                  StageCode success);

  // Waits for the worker to end. Each stage's destructor calls it first: the worker
  // runs the stage's own Run() and Parse().
  void JoinWorker();

  void Report(StageCode code, double value, const std::wstring& text) const;
  void set_code_page(std::int32_t code_page) { code_page_.store(code_page); }

  std::wstring command_line_;

 private:
  const StageCallback callback_;
  const std::chrono::milliseconds poll_interval_;
  std::atomic<std::int32_t> code_page_{0};
  std::atomic<bool> running_{false};
  std::unique_ptr<Utils::Thread> worker_;
};
