#include "src/download/run_sequencer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread_info.h"

namespace {

using namespace std::chrono_literals;

// Runs that log their begin and end, count how many run at once, and may ask for
// more runs from inside themselves.
class Runs {
 public:
  explicit Runs(int restarts_from_inside = 0, int requests_per_run = 1)
      : restarts_left_(restarts_from_inside), requests_per_run_(requests_per_run) {}

  void Body() {
    const int number = ++started_;
    const int active = ++active_;
    max_active_ = std::max(max_active_.load(), active);
    Log("begin " + std::to_string(number));
    threads_.push_back(platform::CurrentThreadId());
    std::this_thread::sleep_for(20ms);  // long enough for an overlap to show
    if (restarts_left_ > 0) {
      --restarts_left_;
      for (int i = 0; i < requests_per_run_; ++i) {
        EXPECT_TRUE(sequencer->Start());
        Log("start returned");
      }
      std::this_thread::sleep_for(20ms);
    }
    Log("end " + std::to_string(number));
    --active_;
  }

  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  RunSequencer* sequencer = nullptr;
  std::atomic<int> started_{0};
  std::atomic<int> active_{0};
  std::atomic<int> max_active_{0};
  std::vector<std::uint32_t> threads_;  // written by runs only, which never overlap

 private:
  void Log(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }

  int restarts_left_;
  const int requests_per_run_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// An owner that must outlive its runs (a downloader deleting its files) waits for the
// run and the runs it asked for; afterwards the sequencer starts again as before.
TEST(RunSequencer, WaitUntilIdleReturnsAfterTheRequestedRunsAndAllowsANewStart) {
  Runs runs(/*restarts_from_inside=*/2);
  RunSequencer sequencer(L"ABDEF", [&] { runs.Body(); });
  runs.sequencer = &sequencer;
  ASSERT_TRUE(sequencer.Start());
  sequencer.WaitUntilIdle();
  EXPECT_EQ(runs.started_.load(), 3);
  EXPECT_EQ(runs.active_.load(), 0);
  EXPECT_EQ(runs.Events().back(), "end 3");

  ASSERT_TRUE(sequencer.Start());
  sequencer.WaitUntilIdle();
  EXPECT_EQ(runs.Events().back(), "end 4");
}

TEST(RunSequencer, ARestartFromInsideARunBeginsAfterItOnANewThread) {
  Runs runs(/*restarts_from_inside=*/2);
  {
    RunSequencer sequencer(L"ABDEF", [&] { runs.Body(); });
    runs.sequencer = &sequencer;
    ASSERT_TRUE(sequencer.Start());
  }  // the destructor waits for the run and the runs it asked for

  EXPECT_EQ(runs.Events(), (std::vector<std::string>{"begin 1", "start returned", "end 1", "begin 2", "start returned",
                                                     "end 2", "begin 3", "end 3"}));
  EXPECT_EQ(runs.max_active_.load(), 1);
  ASSERT_EQ(runs.threads_.size(), 3u);
  EXPECT_NE(runs.threads_[0], runs.threads_[1]);
  EXPECT_NE(runs.threads_[1], runs.threads_[2]);
}

TEST(RunSequencer, ASecondRequestFromTheSameRunIsIgnored) {
  Runs runs(/*restarts_from_inside=*/1, /*requests_per_run=*/2);
  {
    RunSequencer sequencer(L"ABDEF", [&] { runs.Body(); });
    runs.sequencer = &sequencer;
    ASSERT_TRUE(sequencer.Start());
  }
  EXPECT_EQ(runs.started_.load(), 2);
}

TEST(RunSequencer, StartsFromOtherThreadsWaitForTheRunInProgress) {
  Runs runs;
  RunSequencer sequencer(L"ABDEF", [&] { runs.Body(); });
  runs.sequencer = &sequencer;
  std::vector<std::thread> owners;
  for (int i = 0; i < 3; ++i) owners.emplace_back([&] { EXPECT_TRUE(sequencer.Start()); });
  EXPECT_TRUE(sequencer.Start());
  for (auto& owner : owners) owner.join();
  EXPECT_FALSE(sequencer.OnWorker());
  // The last Start may return before its run ends; wait for it through the log.
  for (int i = 0; i < 500 && runs.Events().size() < 8; ++i) std::this_thread::sleep_for(10ms);

  EXPECT_EQ(runs.started_.load(), 4);
  EXPECT_EQ(runs.max_active_.load(), 1);
  const auto events = runs.Events();
  ASSERT_EQ(events.size(), 8u);
  for (std::size_t i = 0; i < events.size(); i += 2) {
    EXPECT_EQ(events[i].substr(0, 5), "begin");
    EXPECT_EQ(events[i + 1].substr(0, 3), "end");
  }
}

}  // namespace
