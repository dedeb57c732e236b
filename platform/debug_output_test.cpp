#include "platform/debug_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

using std::chrono::milliseconds;

std::string UniqueChannel(const char* tag) {
  return "tarvex-test-" + std::string(tag) + "-" + std::to_string(::getpid());
}

TEST(DebugOutputTest, ListenerReceivesEachLineWholeAndInOrder) {
  const std::string channel = UniqueChannel("order");
  DebugOutputListener listener(channel);
  ASSERT_TRUE(listener.ok()) << listener.error();
  ::setenv("TARVEX_DEBUG_CHANNEL", channel.c_str(), 1);

  const std::vector<std::string> lines = {"first\r\n", "no terminator", "", std::string(60000, 'x'),
                                          "100% \xE4\xB8\xAD\r\n"};
  for (const auto& line : lines) OutputDebugText(line);
  for (const auto& line : lines) {
    auto received = listener.Receive(milliseconds(2000));
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, line);
  }
  EXPECT_FALSE(listener.Receive(milliseconds(50)).has_value());
  ::unsetenv("TARVEX_DEBUG_CHANNEL");
}

TEST(DebugOutputTest, LinesSentWithoutListenerAreDroppedNotQueued) {
  const std::string channel = UniqueChannel("nobody");
  ::setenv("TARVEX_DEBUG_CHANNEL", channel.c_str(), 1);
  for (int i = 0; i < 1000; ++i) OutputDebugText("nobody listens\r\n");

  DebugOutputListener late(channel);
  ASSERT_TRUE(late.ok());
  OutputDebugText("after the listener came\r\n");
  EXPECT_EQ(late.Receive(milliseconds(2000)), "after the listener came\r\n");
  EXPECT_FALSE(late.Receive(milliseconds(50)).has_value());
  ::unsetenv("TARVEX_DEBUG_CHANNEL");
}

TEST(DebugOutputTest, SecondListenerOnTheSameNameIsRefused) {
  const std::string channel = UniqueChannel("twice");
  DebugOutputListener first(channel);
  ASSERT_TRUE(first.ok());
  DebugOutputListener second(channel);
  EXPECT_FALSE(second.ok());
  EXPECT_EQ(second.error(), EADDRINUSE);
}

TEST(DebugOutputTest, LinesFromManyThreadsNeverMix) {
  const std::string channel = UniqueChannel("threads");
  DebugOutputListener listener(channel);
  ASSERT_TRUE(listener.ok());
  ::setenv("TARVEX_DEBUG_CHANNEL", channel.c_str(), 1);

  constexpr int kThreads = 4, kLinesEach = 200;
  std::set<std::string> received;
  std::thread reader([&] {
    for (int i = 0; i < kThreads * kLinesEach; ++i) {
      auto line = listener.Receive(milliseconds(5000));
      if (!line) return;
      received.insert(*line);
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kLinesEach; ++i) {
        OutputDebugText("thread " + std::to_string(t) + " line " + std::to_string(i) + std::string(500, 'a' + t));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  reader.join();
  ::unsetenv("TARVEX_DEBUG_CHANNEL");

  ASSERT_EQ(received.size(), static_cast<std::size_t>(kThreads * kLinesEach));
  for (const auto& line : received) {
    const char fill = line.back();
    EXPECT_EQ(line.substr(line.size() - 500), std::string(500, fill)) << "a line was mixed with another";
  }
}

}  // namespace
}  // namespace platform
