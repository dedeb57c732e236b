// Utils::Thread: a named worker thread that is created suspended and started
// explicitly.
//
// The thread exists from construction on but runs its body only after Start(). It
// writes "THREAD BEGIN" and "THREAD END" trace lines around the body. Join() and the
// destructor wait for it without a time limit.
//
// A thread that was never started is not waited for (which would hang for ever):
// Join() and the destructor release it without running its body.
//
// The object is owned by one thread, which constructs, starts and joins it; the body
// runs on the new thread. The body must not let an exception escape (an escaping
// exception, or an empty body, ends the process through std::terminate).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Utils {

class Thread {
 public:
  using Body = std::function<void(void* user_value)>;

  // Creates the thread, suspended, and names it for debuggers: `name` (cut to 15
  // bytes), or "t" followed by the thread id when `name` is empty. When the thread
  // cannot be created, exists() is false and Start() returns false.
  Thread(void* user_value, std::wstring name, Body body);
  ~Thread();

  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Lets the thread run its body. True when a thread exists (also when it was
  // already started).
  bool Start();

  // Waits for the thread to end, then forgets it: exists() becomes false and id()
  // kNoThreadId. Does nothing when there is no thread.
  void Join();

  static constexpr std::uint32_t kNoThreadId = 0xFFFFFFFFu;
  bool exists() const { return thread_.joinable(); }
  std::uint32_t id() const { return id_; }
  const std::wstring& name() const { return name_; }

 private:
  enum class Gate { kSuspended, kRunning, kCancelled };

  // The thread procedure: waits at the gate, then logs, runs the body and logs.
  static void CallBack(Thread* self);
  void OpenGate(Gate state);

  void* user_value_;
  std::wstring name_;
  Body body_;
  std::uint32_t id_ = 0;

  std::mutex mutex_;
  std::condition_variable gate_changed_;
  Gate gate_ = Gate::kSuspended;
  bool id_known_ = false;

  std::thread thread_;  // last member: the thread starts after everything above exists
};

}  // namespace Utils
