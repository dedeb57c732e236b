/*
 * Runs a body on a worker thread that starts suspended behind a gate: a mutex-guarded state plus a
 * condition variable that both threads wait on. The constructor first asks the registry of live
 * refusal objects whether to create at all. It then waits until CallBack has published the thread
 * id, and names the thread. Start moves the gate to running. Join moves a still-suspended gate to
 * cancelled, so CallBack returns without running the body, and then joins.
 */
#include "src/core/thread.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/codepage.h"
#include "platform/crash_handler.h"
#include "platform/thread_info.h"
#include "src/core/debug_log.h"

namespace Utils {
namespace {

// The live RefuseThreadCreation objects, oldest first.
std::mutex& RefusalsMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<RefuseThreadCreation*>& Refusals() {
  static std::vector<RefuseThreadCreation*> refusals;
  return refusals;
}

}  // namespace

RefuseThreadCreation::RefuseThreadCreation(std::wstring name) : name_(std::move(name)) {
  std::lock_guard lock(RefusalsMutex());
  Refusals().push_back(this);
}

RefuseThreadCreation::~RefuseThreadCreation() {
  std::lock_guard lock(RefusalsMutex());
  std::erase(Refusals(), this);
}

bool RefuseThreadCreation::Refuses(const std::wstring& name) {
  std::lock_guard lock(RefusalsMutex());
  for (RefuseThreadCreation* refusal : Refusals()) {
    // An empty name refuses every name. Only the oldest matching object counts the refusal, so one
    // creation raises exactly one counter.
    if (refusal->name_.empty() || refusal->name_ == name) {
      refusal->refused_.fetch_add(1);
      return true;
    }
  }
  return false;
}

Thread::Thread(void* user_value, std::wstring name, Body body)
    : user_value_(user_value), name_(std::move(name)), body_(std::move(body)) {
  if (RefuseThreadCreation::Refuses(name_)) return;  // no thread: exists() is false
  try {
    thread_ = std::thread(&Thread::CallBack, this);
  } catch (const std::system_error&) {
    return;  // no thread: exists() is false
  }
  std::unique_lock lock(mutex_);
  // The id_known_ predicate covers a notify that came before this wait and any spurious wakeup.
  // The "t" + id name below needs id_ already stored by CallBack.
  gate_changed_.wait(lock, [this] { return id_known_; });
  lock.unlock();
  // For example, an empty name on thread id 4242 gives the debugger name "t4242".
  const std::string debugger_name =
      name_.empty() ? "t" + std::to_string(id_) : platform::WideToMultiByte(name_, platform::kCodePageAnsi);
  platform::SetThreadName(thread_.native_handle(), debugger_name);
}

Thread::~Thread() { Join(); }

bool Thread::Start() {
  if (!thread_.joinable()) return false;
  OpenGate(Gate::kRunning);
  return true;
}

void Thread::Join() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    // Only a gate that was never opened is cancelled. A started thread keeps kRunning, and the
    // join below waits for its body without a time limit.
    if (gate_ == Gate::kSuspended) gate_ = Gate::kCancelled;
  }
  gate_changed_.notify_all();
  thread_.join();
  id_ = kNoThreadId;
}

void Thread::OpenGate(Gate state) {
  {
    std::lock_guard lock(mutex_);
    // The gate leaves kSuspended at most once, so a second Start, or a Start after Join, changes
    // nothing.
    if (gate_ == Gate::kSuspended) gate_ = state;
  }
  gate_changed_.notify_all();
}

void Thread::CallBack(Thread* self) {
  {
    std::unique_lock lock(self->mutex_);
    self->id_ = platform::CurrentThreadId();
    self->id_known_ = true;
    self->gate_changed_.notify_all();
    self->gate_changed_.wait(lock, [self] { return self->gate_ != Gate::kSuspended; });
    // A cancelled thread skips the crash stack, the trace lines and the body.
    if (self->gate_ == Gate::kCancelled) return;
  }
  // A stack of its own for the crash handler, so that even a stack overflow in the
  // body is reported.
  platform::PrepareCrashStackForThisThread();
  DEBUG_LOG(L"THREAD BEGIN\r\n");
  self->body_(self->user_value_);
  DEBUG_LOG(L"THREAD END\r\n");
}

}  // namespace Utils
