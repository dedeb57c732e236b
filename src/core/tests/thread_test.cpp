/*
 * Tests Utils::Thread. The OS thread is created by the constructor but runs its body, with the
 * user pointer, only after Start. Join ends it and leaves the object with no thread. The
 * destructor waits for a running body and releases a body that never started. Thread names are
 * read back from /proc, and Utils::RefuseThreadCreation objects make creation fail for matching
 * names while they live.
 */
#include "src/core/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Reads the kernel's name for the thread with that id, and returns an empty string if the task
// entry does not exist. This relies on id() being the kernel thread id.
std::string CommOf(std::uint32_t thread_id) {
  std::ifstream comm("/proc/self/task/" + std::to_string(thread_id) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(ThreadTest, RunsTheBodyOnlyAfterStartWithTheUserValue) {
  std::atomic<int> runs{0};
  int value = 41;
  Utils::Thread thread(&value, L"worker", [&runs](void* user) {
    ++*static_cast<int*>(user);
    ++runs;
  });
  ASSERT_TRUE(thread.exists());
  EXPECT_NE(thread.id(), 0u);
  // The pause gives a body that ran too early time to show up in runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(runs.load(), 0) << "a new thread waits for Start";
  EXPECT_EQ(CommOf(thread.id()), "worker");

  EXPECT_TRUE(thread.Start());
  thread.Join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(value, 42);
  // After Join the object holds no thread: exists() is false, id() is kNoThreadId, Start fails and
  // a second Join does nothing.
  EXPECT_FALSE(thread.exists());
  EXPECT_EQ(thread.id(), Utils::Thread::kNoThreadId);
  EXPECT_FALSE(thread.Start());
  thread.Join();  // nothing left to join
}

TEST(ThreadTest, NamesDefaultToTheThreadIdAndAreCut) {
  Utils::Thread unnamed(nullptr, L"", [](void*) {});
  // An empty name becomes "t" followed by the id.
  EXPECT_EQ(CommOf(unnamed.id()), "t" + std::to_string(unnamed.id()));
  Utils::Thread long_name(nullptr, L"UnInstallerWithALongName", [](void*) {});
  // The name is cut to 15 characters, the most that a Linux thread name holds before its
  // terminator.
  EXPECT_EQ(CommOf(long_name.id()), "UnInstallerWith");
  // Started here so that both bodies run and end before their destructors.
  unnamed.Start();
  long_name.Start();
}

TEST(ThreadTest, ANeverStartedThreadIsReleasedWithoutRunning) {
  std::atomic<bool> ran{false};
  {
    Utils::Thread thread(nullptr, L"idle", [&ran](void*) { ran = true; });
    ASSERT_TRUE(thread.exists());
  }
  EXPECT_FALSE(ran.load());
}

TEST(ThreadTest, DestructorWaitsForARunningBody) {
  std::atomic<bool> finished{false};
  {
    Utils::Thread thread(nullptr, L"slow", [&finished](void*) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      finished = true;
    });
    thread.Start();
  }
  EXPECT_TRUE(finished.load());
}

// A refused creation is the "no thread" state: nothing to start, to join or to run,
// for the names refused only, and only while the refusal lives.
TEST(ThreadTest, ARefusedCreationLeavesNoThread) {
  std::atomic<int> runs{0};
  auto body = [&runs](void*) { ++runs; };
  {
    // Both refusals match "worker". The older one, refuse_worker, takes the count for it, and the
    // unnamed thread is matched only by the empty filter of refuse_all.
    Utils::RefuseThreadCreation refuse_worker(L"worker");
    Utils::RefuseThreadCreation refuse_all;
    {
      Utils::Thread refused(nullptr, L"worker", body);
      EXPECT_FALSE(refused.exists());
      EXPECT_FALSE(refused.Start());
      refused.Join();
      Utils::Thread unnamed(nullptr, L"", body);
      EXPECT_FALSE(unnamed.exists()) << "an empty filter refuses every name";
    }
    EXPECT_EQ(refuse_worker.refused(), 1u) << "the oldest refusal that matches counts it";
    EXPECT_EQ(refuse_all.refused(), 1u);
  }
  {
    Utils::RefuseThreadCreation refuse_worker(L"worker");
    Utils::Thread other(nullptr, L"other", body);
    ASSERT_TRUE(other.exists()) << "other names are made";
    EXPECT_TRUE(other.Start());
    other.Join();
    EXPECT_EQ(refuse_worker.refused(), 0u);
  }
  Utils::Thread again(nullptr, L"worker", body);
  ASSERT_TRUE(again.exists()) << "the refusal ended with its object";
  EXPECT_TRUE(again.Start());
  again.Join();
  // The two bodies that ran are "other" and "again".
  EXPECT_EQ(runs.load(), 2) << "only the threads that exist ran";
}

}  // namespace
