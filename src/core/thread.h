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
//
// RefuseThreadCreation makes creation fail on purpose, as when the system has no
// thread to spare, so that the callers' "no thread" branches can be exercised.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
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

// While an object of this type lives, every Utils::Thread constructed with the name
// `name` (with any name when `name` is empty) is made without a thread: exists() is
// false, as when the system refuses one. Threads created before it are not affected.
// Several may live at once (a name is refused when any of them refuses it); they
// apply to the whole process, so a test uses one while nothing else it does not
// watch creates threads of that name. Construct and destroy on one thread; any
// thread may call refused().
class RefuseThreadCreation {
 public:
  explicit RefuseThreadCreation(std::wstring name = L"");
  ~RefuseThreadCreation();

  RefuseThreadCreation(const RefuseThreadCreation&) = delete;
  RefuseThreadCreation& operator=(const RefuseThreadCreation&) = delete;

  // How many creations this object has refused so far.
  std::size_t refused() const { return refused_.load(); }

 private:
  friend class Thread;
  // True, counting the refusal, when a live object refuses `name`.
  static bool Refuses(const std::wstring& name);

  const std::wstring name_;
  std::atomic<std::size_t> refused_{0};
};

}  // namespace Utils
