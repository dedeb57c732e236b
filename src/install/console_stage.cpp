/*
 * Runs one console program per stage run on a worker thread, lets Parse turn its output into
 * reports, and adds the default success report when no verdict was seen. running_ is set before
 * the worker starts and cleared by the worker after Run returns.
 */
#include "src/install/console_stage.h"

#include <exception>
#include <utility>

#include "src/install/console_process.h"
#include "src/install/console_protocol.h"

ConsoleStage::ConsoleStage(StageCallback callback, std::chrono::milliseconds poll_interval)
    : callback_(std::move(callback)), poll_interval_(poll_interval) {}

ConsoleStage::~ConsoleStage() { JoinWorker(); }

void ConsoleStage::JoinWorker() {
  if (worker_) {
    worker_->Join();
    worker_.reset();
  }
}

bool ConsoleStage::StartWorker(const wchar_t* thread_name) {
  // An earlier worker is joined first, so its closing store of false cannot land after the store
  // of true below.
  JoinWorker();
  running_.store(true);
  worker_ = std::make_unique<Utils::Thread>(this, thread_name, [](void* self) {
    auto& stage = *static_cast<ConsoleStage*>(self);
    stage.Run();
    stage.running_.store(false);
  });
  if (!worker_->Start()) {
    worker_.reset();
    running_.store(false);
    return false;
  }
  return true;
}

void ConsoleStage::RunProgram(const std::wstring& program, console_protocol::AfterVerdict after_verdict,
                              StageCode failure, StageCode success) {
  std::unique_ptr<ConsoleProcess> process;
  try {
    GrantOwnerExecute(program);
    process = std::make_unique<ConsoleProcess>(command_line_);
  } catch (const std::exception&) {
    Report(failure, 2.0, L"");
    return;
  }

  const bool verdict = console_protocol::ReadConsoleOutput(
      *process, after_verdict, poll_interval_,
      [this](std::string_view bytes) { return Parse(console_protocol::DecodeOutput(bytes, code_page_.load())); });
  process->Wait();
  process.reset();

  if (!verdict) Report(success, 1.0, L"");
}

void ConsoleStage::Report(StageCode code, double value, const std::wstring& text) const {
  if (callback_) callback_(code, value, text.c_str());
}
