#include "src/download/run_sequencer.h"

namespace {

// The sequencer whose run the current thread is executing, if any.
thread_local const RunSequencer* current_sequencer = nullptr;

}  // namespace

RunSequencer::RunSequencer(std::wstring thread_name, std::function<void()> run)
    : thread_name_(std::move(thread_name)), run_(std::move(run)) {}

RunSequencer::~RunSequencer() { WaitUntilIdle(); }

void RunSequencer::WaitUntilIdle() {
  std::unique_ptr<Utils::Thread> last;
  {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !running_; });
    last = std::move(worker_);
  }
  last.reset();  // its run has returned; this only waits for the thread to exit
}

bool RunSequencer::OnWorker() const { return current_sequencer == this; }

std::unique_ptr<Utils::Thread> RunSequencer::MakeWorker() {
  auto worker = std::make_unique<Utils::Thread>(this, thread_name_, &RunSequencer::WorkerBody);
  if (!worker->exists()) return nullptr;
  return worker;
}

bool RunSequencer::Start() {
  std::unique_lock lock(mutex_);
  if (OnWorker()) {
    if (successor_pending_) return true;
    std::unique_ptr<Utils::Thread> next = MakeWorker();
    if (!next) return false;
    successor_pending_ = true;
    retired_ = std::move(worker_);
    worker_ = std::move(next);
    worker_->Start();
    return true;
  }

  idle_.wait(lock, [this] { return !running_; });
  std::unique_ptr<Utils::Thread> next = MakeWorker();
  if (!next) return false;
  running_ = true;
  std::unique_ptr<Utils::Thread> finished = std::move(worker_);
  worker_ = std::move(next);
  worker_->Start();
  lock.unlock();
  finished.reset();  // its run has returned; this only waits for the thread to exit
  return true;
}

void RunSequencer::WorkerBody(void* self) {
  auto& sequencer = *static_cast<RunSequencer*>(self);
  std::unique_ptr<Utils::Thread> previous;
  {
    std::lock_guard lock(sequencer.mutex_);
    previous = std::move(sequencer.retired_);
  }
  // The run that asked for this one is still returning from its report: wait for its
  // thread, so the two runs never overlap.
  previous.reset();

  current_sequencer = &sequencer;
  sequencer.run_();
  current_sequencer = nullptr;

  std::lock_guard lock(sequencer.mutex_);
  if (sequencer.successor_pending_) {
    sequencer.successor_pending_ = false;  // the successor carries the run on
  } else {
    sequencer.running_ = false;
    sequencer.idle_.notify_all();
  }
}
