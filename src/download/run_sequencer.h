// RunSequencer: the worker threads of one downloader. Each run gets a fresh
// Utils::Thread; runs never overlap.
//
// A downloader's owner answers DL_CODE_RETRY by calling Start() from inside the
// report, that is on the worker of the run that is just ending. That call cannot wait
// for its own thread. It creates the next worker at once and returns; the next worker
// first waits for the previous one to end (and releases it), then runs. Start() from
// any other thread waits until no run is in progress, then begins the next one.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "src/core/thread.h"

class RunSequencer {
 public:
  // `run` is the body of one run; it is called on a worker thread named
  // `thread_name` and must not let an exception escape.
  RunSequencer(std::wstring thread_name, std::function<void()> run);

  // Waits for the run in progress, and for a run it requested, to end. Must not be
  // called on one of this sequencer's workers (that would wait for itself).
  ~RunSequencer();

  RunSequencer(const RunSequencer&) = delete;
  RunSequencer& operator=(const RunSequencer&) = delete;

  // Begins a run and returns true. From a worker of this sequencer the new run begins
  // after the calling run has returned; a second request from the same run is ignored
  // (one run is already pending). From another thread the call waits until no run is
  // in progress. False, with nothing started, when no thread can be created.
  bool Start();

  // Waits until the run in progress, and a run it requested, have returned. Must not
  // be called on one of this sequencer's workers.
  void WaitUntilIdle();

  // True when the caller is the worker of a run of this sequencer.
  bool OnWorker() const;

 private:
  static void WorkerBody(void* self);
  std::unique_ptr<Utils::Thread> MakeWorker();

  const std::wstring thread_name_;
  const std::function<void()> run_;

  std::mutex mutex_;
  std::condition_variable idle_;
  bool running_ = false;                    // from Start() until the last requested run has returned
  bool successor_pending_ = false;          // the current run asked for the next one
  std::unique_ptr<Utils::Thread> worker_;   // the thread of the current or last run
  std::unique_ptr<Utils::Thread> retired_;  // a worker that its successor still has to release
};
