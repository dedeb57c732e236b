/*
 * Tests the debug channel end to end over real sockets: each test binds a DebugOutputListener on a
 * channel name made unique by the process id, points TARVEX_DEBUG_CHANNEL at it with setenv, sends
 * with OutputDebugText and reads back with Receive. The sender reads the variable at every send,
 * so a test sets it after binding and unsets it at the end, leaving later tests on the default.
 * The cross-user test starts this same program again as a child whose mode comes from
 * kChildModeVariable; a static initializer handles that mode, so the child never reaches the
 * tests.
 */
#include "platform/debug_output.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/abstract_socket_address.h"
#include "platform/process_test_helpers.h"

namespace platform {
namespace {

using std::chrono::milliseconds;

// The value "listen:CHANNEL" turns the program into the listening child described below.
constexpr const char* kChildModeVariable = "TARVEX_TEST_DEBUG_OUTPUT_CHILD";

// When this test program is started with kChildModeVariable set to "listen:CHANNEL"
// (as another user), it tries to read the channel before any test runs: it binds
// CHANNEL in the abstract namespace and listens on the channel as well as it can,
// writes 'r', counts every datagram that arrives on either until its standard input
// ends, and writes the count.
[[maybe_unused]] const bool child_mode_checked = [] {
  // Without the variable, or with another prefix, the initializer returns false and the tests run
  // as usual.
  const char* mode = std::getenv(kChildModeVariable);
  if (mode == nullptr || !std::string_view(mode).starts_with("listen:")) return false;
  // substr(7) drops the seven characters of "listen:", so "listen:abc" gives "abc".
  const std::string channel = std::string(mode).substr(7);
  sockaddr_un address;
  const socklen_t length = MakeAbstractAddress(channel, address);
  UniqueFd abstract(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // A failed bind is not fatal: the child then counts only what its listener gets.
  if (length != 0 && abstract) ::bind(abstract.get(), reinterpret_cast<const sockaddr*>(&address), length);
  // The listener takes its path from the child's own runtime folder; if it fails to bind, its
  // Receive returns nothing, since the socket is not valid.
  DebugOutputListener listener(channel);
  // The 'r' tells the parent that both sockets are set up, so any line sent after that would be
  // counted.
  if (::write(STDOUT_FILENO, "r", 1) != 1) ::_exit(2);
  int count = 0;
  char buffer[65536];
  // The loop wakes at least every 20 ms, so both sockets are drained even while standard input
  // stays quiet.
  for (bool input_open = true; input_open;) {
    pollfd waiting[2] = {{STDIN_FILENO, POLLIN, 0}, {abstract.get(), POLLIN, 0}};
    ::poll(waiting, 2, 20);
    // End of input, or a read error, ends the loop after one last drain of both sockets in this
    // pass.
    if (waiting[0].revents != 0) input_open = ::read(STDIN_FILENO, buffer, sizeof buffer) > 0;
    while (::recv(abstract.get(), buffer, sizeof buffer, MSG_DONTWAIT) >= 0) ++count;
    while (listener.Receive(milliseconds(0))) ++count;
  }
  // The count is written with no terminator; the parent compares the rest of the output with "0".
  const std::string text = std::to_string(count);
  if (::write(STDOUT_FILENO, text.data(), text.size()) < 0) ::_exit(2);
  ::_exit(0);
}();

namespace fs = std::filesystem;

// The pid keeps the channels of overlapping test runs apart, for example "tarvex-test-order-4242".
std::string UniqueChannel(const char* tag) {
  return "tarvex-test-" + std::string(tag) + "-" + std::to_string(::getpid());
}

// The empty line must come back as "" and not as nothing: Receive sizes each datagram with a peek,
// so a zero-length datagram still gives a value. Lines sent from one thread to one socket arrive
// in the order sent.
TEST(DebugOutputTest, ListenerReceivesEachLineWholeAndInOrder) {
  const std::string channel = UniqueChannel("order");
  DebugOutputListener listener(channel);
  ASSERT_TRUE(listener.ok()) << listener.error();
  ::setenv("TARVEX_DEBUG_CHANNEL", channel.c_str(), 1);

  // The 60000-byte line checks that Receive reads a large datagram whole. The last line carries
  // "%" and multi-byte UTF-8 to show the text passes unchanged.
  const std::vector<std::string> lines = {"first\r\n", "no terminator", "", std::string(60000, 'x'),
                                          "100% \xE4\xB8\xAD\r\n"};
  for (const auto& line : lines) OutputDebugText(line);
  for (const auto& line : lines) {
    auto received = listener.Receive(milliseconds(2000));
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, line);
  }
  // A last 50 ms wait that gets nothing shows that no extra datagram was sent.
  EXPECT_FALSE(listener.Receive(milliseconds(50)).has_value());
  ::unsetenv("TARVEX_DEBUG_CHANNEL");
}

TEST(DebugOutputTest, LinesSentWithoutListenerAreDroppedNotQueued) {
  const std::string channel = UniqueChannel("nobody");
  ::setenv("TARVEX_DEBUG_CHANNEL", channel.c_str(), 1);
  // Nothing is bound yet, so each of these sends fails at once and must leave nothing behind.
  for (int i = 0; i < 1000; ++i) OutputDebugText("nobody listens\r\n");

  DebugOutputListener late(channel);
  ASSERT_TRUE(late.ok());
  OutputDebugText("after the listener came\r\n");
  // The first line the late listener gets must be the one sent after it bound. The empty wait that
  // follows shows that none of the 1000 were queued.
  EXPECT_EQ(late.Receive(milliseconds(2000)), "after the listener came\r\n");
  EXPECT_FALSE(late.Receive(milliseconds(50)).has_value());
  ::unsetenv("TARVEX_DEBUG_CHANNEL");
}

TEST(DebugOutputTest, SecondListenerOnTheSameNameIsRefusedButADeadOnesSocketIsTakenOver) {
  const std::string channel = UniqueChannel("twice");
  fs::path socket_path;
  {
    DebugOutputListener first(channel);
    ASSERT_TRUE(first.ok());
    // The path is kept past this scope so the test can check afterwards that the file is gone.
    socket_path = first.socket_path();
    EXPECT_TRUE(fs::is_socket(socket_path));
    // The second bind fails with EADDRINUSE. Because the first listener still receives, no
    // takeover is tried.
    DebugOutputListener second(channel);
    EXPECT_FALSE(second.ok());
    EXPECT_EQ(second.error(), EADDRINUSE);
  }
  // The destructor removed the file because its inode still matched the one the first listener
  // made.
  EXPECT_FALSE(fs::exists(socket_path)) << "a listener removes its socket when it goes";

  // A listener that died leaves its socket file behind; nothing receives on it.
  {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and copy leaves the last byte untouched, so the path stays
    // NUL-terminated.
    socket_path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    UniqueFd dead(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // When dead leaves scope its socket closes but the file stays. Connecting to that file then
    // fails, which is what the constructor's takeover looks for.
    ASSERT_EQ(::bind(dead.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  ASSERT_TRUE(fs::is_socket(socket_path));
  // bind reports EADDRINUSE and the probe connect fails, so the stale file is unlinked and the
  // bind is retried.
  DebugOutputListener next(channel);
  EXPECT_TRUE(next.ok()) << next.error();
  ::setenv("TARVEX_DEBUG_CHANNEL", channel.c_str(), 1);
  OutputDebugText("after the takeover");
  EXPECT_EQ(next.Receive(milliseconds(2000)), "after the takeover");
  ::unsetenv("TARVEX_DEBUG_CHANNEL");
}

// Trace lines carry paths, addresses and command lines: a listener of another user
// must get none of them, whatever it binds, while the user's own gets every one.
TEST(DebugOutputTest, OnlyAListenerOfTheSameUserReceivesLines) {
  // Skipped unless the test runs as root.
  TARVEX_SKIP_UNLESS_ROOT();
  const std::string channel = UniqueChannel("other-user");
  testing::ChildProgram theirs(kChildModeVariable, "listen:" + channel, true);
  // The child answers 'r' once both of its sockets are set up, so every line below is sent while
  // it listens.
  ASSERT_EQ(theirs.Answer(), 'r');

  DebugOutputListener own(channel);
  // The other user's child must not have kept this user's listener from binding its own socket
  // name.
  ASSERT_TRUE(own.ok()) << "another user kept this user's viewer out: " << own.error();
  ::setenv("TARVEX_DEBUG_CHANNEL", channel.c_str(), 1);
  // A line at a time: the kernel queues only a few datagrams (net.unix.max_dgram_qlen).
  for (int i = 0; i < 50; ++i) {
    OutputDebugText("secret line " + std::to_string(i));
    EXPECT_EQ(own.Receive(milliseconds(2000)), "secret line " + std::to_string(i));
  }
  ::unsetenv("TARVEX_DEBUG_CHANNEL");

  // Closing its input ends the child's loop; it drains both sockets one last time and writes its
  // count.
  theirs.CloseInput();
  EXPECT_EQ(theirs.ReadRest(), "0") << "lines reached the other user's listener";
}

TEST(DebugOutputTest, LinesFromManyThreadsNeverMix) {
  const std::string channel = UniqueChannel("threads");
  DebugOutputListener listener(channel);
  ASSERT_TRUE(listener.ok());
  ::setenv("TARVEX_DEBUG_CHANNEL", channel.c_str(), 1);

  // 4 threads × 200 lines make 800 distinct lines, each ending in 500 copies of 'a' + t.
  constexpr int kThreads = 4, kLinesEach = 200;
  std::set<std::string> received;
  // The reader runs while the writers send: the kernel queues only a few datagrams, and a sender
  // that waits more than a second drops its line.
  std::thread reader([&] {
    for (int i = 0; i < kThreads * kLinesEach; ++i) {
      auto line = listener.Receive(milliseconds(5000));
      // A gap of 5 seconds ends the reader early, and the size check below then fails.
      if (!line) return;
      received.insert(*line);
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kLinesEach; ++i) {
        OutputDebugText("thread " + std::to_string(t) + " line " + std::to_string(i) +
                        std::string(500, static_cast<char>('a' + t)));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  reader.join();
  ::unsetenv("TARVEX_DEBUG_CHANNEL");

  // The reader takes exactly 800 lines and a duplicate would collapse in the set, so a size of 800
  // means every line arrived once.
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kThreads * kLinesEach));
  for (const auto& line : received) {
    // The last character is the writer's fill letter; a datagram holding pieces of two lines would
    // have a tail that is not all that letter.
    const char fill = line.back();
    EXPECT_EQ(line.substr(line.size() - 500), std::string(500, fill)) << "a line was mixed with another";
  }
}

}  // namespace
}  // namespace platform
