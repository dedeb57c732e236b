/*
 * Exercises ChildProcess end to end with real /bin/sh children. Start takes a command line and an
 * optional working folder and yields either a process or an errno. Read pulls bytes from the
 * output or error pipe, with an optional timeout, and reports data, end of file, a timeout or an
 * error. ExitCode, Wait and Terminate report on the child or end it, and a death by signal shows
 * as 128 plus the signal number. Most tests read a pipe to its end with ReadToEnd before calling
 * Wait; others cover descriptor ownership, start failures, Windows-style command lines,
 * destruction and moves.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/process_test_helpers.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using ::testing::Optional;
using testing::TempDir;
using testing::WriteFile;
using Status = PipeRead::Status;

// Reads a stream to its end. Each read may wait 10 s, so a broken pipe set-up
// fails the test instead of hanging it.
std::string ReadToEnd(ChildProcess& child, ChildStream stream) {
  std::string all;
  char buffer[4096];
  for (;;) {
    const PipeRead read = child.Read(stream, buffer, 10s);
    if (read.status == Status::kData) {
      // Appends only the bytes this read filled, since the same buffer is reused on every pass.
      all.append(buffer, read.size);
    } else if (read.status == Status::kEndOfFile) {
      return all;
    } else {
      // A timeout or an error ends the loop with what was gathered so far; read.error carries the
      // errno that Read reported.
      ADD_FAILURE() << "read ended with status " << static_cast<int>(read.status) << ", error "
                    << std::strerror(read.error);
      return all;
    }
  }
}

// Aborts the whole test binary when Start fails, because ADD_FAILURE alone does not stop the test
// and there is no ChildProcess to return.
ChildProcess StartOrFail(std::string_view command_line, std::string_view working_folder = {}) {
  ChildStart start = ChildProcess::Start(command_line, working_folder);
  if (!start.process) {
    ADD_FAILURE() << "cannot start " << command_line << ": " << std::strerror(start.error);
    std::abort();
  }
  return std::move(*start.process);
}

// Sends all 256 byte values through both pipes, so any translated or dropped byte shows. The error
// stream carries two copies, 512 bytes, which is far below a pipe's capacity, so reading output to
// its end before error cannot deadlock.
TEST(ChildProcessTest, OutputAndErrorAreReadBackByteForByte) {
  TempDir temp;
  std::string every_byte;
  for (int value = 0; value < 256; ++value) every_byte.push_back(static_cast<char>(value));
  WriteFile(temp.path() / "bytes", every_byte);

  ChildProcess child = StartOrFail("/bin/sh -c \"cat bytes; cat bytes bytes >&2\"", temp.path().string());
  EXPECT_EQ(ReadToEnd(child, ChildStream::kOutput), every_byte);
  EXPECT_EQ(ReadToEnd(child, ChildStream::kError), every_byte + every_byte);
  EXPECT_EQ(child.Wait(), 0);
}

// With a three-byte buffer the eight bytes need at least three reads, 3 + 3 + 2, and no read may
// report more than the buffer holds.
TEST(ChildProcessTest, ReadNeverReturnsMoreThanTheBuffer) {
  ChildProcess child = StartOrFail("/bin/sh -c \"printf abcdefgh\"");
  char buffer[3];
  std::string all;
  for (;;) {
    const PipeRead read = child.Read(ChildStream::kOutput, buffer);
    if (read.status != Status::kData) {
      EXPECT_EQ(read.status, Status::kEndOfFile);
      break;
    }
    ASSERT_LE(read.size, sizeof buffer);
    all.append(buffer, read.size);
  }
  EXPECT_EQ(all, "abcdefgh");
  // End of file is reported again, not turned into an error.
  EXPECT_EQ(child.Read(ChildStream::kOutput, buffer).status, Status::kEndOfFile);
  EXPECT_EQ(child.Wait(), 0);
}

TEST(ChildProcessTest, FloodOnStandardErrorDoesNotBlockWhenDrained) {
  // The child fills standard error far beyond a pipe's capacity before it writes
  // to standard output, so reading only standard output would deadlock.
  constexpr std::size_t kFlood = 4 << 20;
  // 4 << 20 is 4194304, the count given to each head -c; standard output then carries the five
  // bytes of "done\n" before its own 4194304 zero bytes.
  ChildProcess child =
      StartOrFail("/bin/sh -c \"head -c 4194304 /dev/zero >&2; echo done; head -c 4194304 /dev/zero\"");
  std::size_t error_bytes = 0;
  // Standard error is drained on its own thread while this thread reads standard output; each
  // thread reads only its own stream and writes only its own variable.
  std::thread drain([&] { error_bytes = ReadToEnd(child, ChildStream::kError).size(); });
  const std::string output = ReadToEnd(child, ChildStream::kOutput);
  drain.join();
  EXPECT_EQ(error_bytes, kFlood);
  ASSERT_EQ(output.size(), 5 + kFlood);
  EXPECT_EQ(output.substr(0, 5), "done\n");
  EXPECT_EQ(child.Wait(), 0);
}

// Each case runs one script and polls ExitCode until the child has ended. A shell killed by a
// signal is expected as 128 plus that signal, so kill -TERM $$ gives 128 + SIGTERM.
TEST(ChildProcessTest, ExitCodesAndSignals) {
  const struct {
    const char* script;
    int expected;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.script);
    ChildProcess child = StartOrFail(std::string("/bin/sh -c \"") + test_case.script + "\"");
    std::optional<int> code;
    // Eventually retries the lambda, and the assignment inside it keeps the last reading for the
    // checks below.
    ASSERT_TRUE(Eventually([&] { return (code = child.ExitCode()).has_value(); }));
    EXPECT_EQ(*code, test_case.expected);
    // The state is kept once the child has been reaped.
    EXPECT_EQ(child.Wait(), test_case.expected);
    EXPECT_THAT(child.ExitCode(), Optional(test_case.expected));
  }
}

// ExitCode is asked twice to show that polling a running child leaves it running and still reports
// no code. The expected 128 + SIGKILL shows that Terminate ends the child with SIGKILL.
TEST(ChildProcessTest, StillActiveIsNotAnExitCodeAndTerminateEndsTheChild) {
  ChildProcess child = StartOrFail("sleep 30");
  EXPECT_EQ(child.ExitCode(), std::nullopt);
  EXPECT_EQ(child.ExitCode(), std::nullopt);
  ASSERT_TRUE(child.Terminate());
  EXPECT_EQ(child.Wait(), 128 + SIGKILL);
  EXPECT_THAT(child.ExitCode(), Optional(128 + SIGKILL));
  EXPECT_FALSE(child.Terminate());  // reaped: nothing left to signal
}

// Wait blocks on the waiter thread while the main thread sends the kill; Wait must still report
// 128 + SIGKILL although another thread acted on the same child.
TEST(ChildProcessTest, WaitOnOneThreadWhileAnotherTerminates) {
  ChildProcess child = StartOrFail("sleep 30");
  int waited = -1;
  std::thread waiter([&] { waited = child.Wait(); });
  EXPECT_TRUE(child.Terminate());
  waiter.join();
  EXPECT_EQ(waited, 128 + SIGKILL);
}

TEST(ChildProcessTest, TimedReadNoticesTheEndWhileAGrandchildHoldsThePipe) {
  // The child leaves a background sleep behind that inherited standard output and
  // prints its pid, then exits: the pipe stays open after the child has ended.
  ChildProcess child = StartOrFail("/bin/sh -c \"sleep 30 & echo $!\"");
  std::string line;
  char buffer[64];
  // Reads until the pid line is complete, because one read may return only part of it.
  while (line.find('\n') == std::string::npos) {
    const PipeRead read = child.Read(ChildStream::kOutput, buffer, 10s);
    ASSERT_EQ(read.status, Status::kData);
    line.append(buffer, read.size);
  }
  // std::stoi stops at the newline, so the line parses as the pid of the background sleep.
  const pid_t grandchild = std::stoi(line);
  ASSERT_GT(grandchild, 0);

  // Short timed reads interleaved with exit polls, as the package runner does.
  std::optional<int> code;
  // In each round the 20 ms read must time out rather than report end of file, because the
  // grandchild still holds the write end.
  ASSERT_TRUE(Eventually([&] {
    EXPECT_EQ(child.Read(ChildStream::kOutput, buffer, 20ms).status, Status::kTimedOut);
    return (code = child.ExitCode()).has_value();
  }));
  EXPECT_EQ(*code, 0);
  // A zero timeout returns at once; with the grandchild still holding the pipe after the child
  // exited, the status is again a timeout.
  EXPECT_EQ(child.Read(ChildStream::kOutput, buffer, 0ms).status, Status::kTimedOut);

  // Once the last holder is gone the pipe reports end of file.
  ASSERT_EQ(::kill(grandchild, SIGKILL), 0);
  EXPECT_EQ(child.Read(ChildStream::kOutput, buffer, 10s).status, Status::kEndOfFile);
}

// Each case must give no process and exactly the listed errno.
TEST(ChildProcessTest, StartFailuresGiveNoProcessAndAnErrno) {
  TempDir temp;
  const std::string not_executable = (temp.path() / "plain file.txt").string();
  WriteFile(not_executable, "#!/bin/sh\nexit 0\n");
  const std::string bad_interpreter = (temp.path() / "bad-interpreter").string();
  WriteFile(bad_interpreter, "#!/nonexistent/interpreter\n", std::filesystem::perms(0755));

  // A bare program name is looked up and not found. A quoted path with a blank stays one program
  // name followed by arguments a and b. A missing working folder gives ENOENT. An empty line gives
  // EINVAL, and so does a line with an embedded NUL, which the length-10 std::string constructor
  // keeps.
  const struct {
    std::string command_line;
    std::string working_folder;
    int expected_error;
  } cases[] = {
      {"/nonexistent-folder/program", "", ENOENT},
      {"tarvex-no-such-program-on-path -x", "", ENOENT},
      {"\"" + not_executable + "\" a b", "", EACCES},
      {"\"" + temp.path().string() + "\"", "", EACCES},  // a folder
      {"\"" + bad_interpreter + "\"", "", ENOENT},
      {"/bin/sh -c true", (temp.path() / "missing").string(), ENOENT},
      {"", "", EINVAL},
      {std::string("/bin/sh\0-c", 10), "", EINVAL},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.command_line);
    const ChildStart start = ChildProcess::Start(test_case.command_line, test_case.working_folder);
    EXPECT_FALSE(start.process.has_value());
    EXPECT_EQ(start.error, test_case.expected_error) << std::strerror(start.error);
  }
}

// The wide command line is split by Windows rules. The quoted program path keeps its blanks, the
// quotes inside -inslang are dropped, "two words" stays one argument, \" gives a literal quote and
// /D= is an ordinary unquoted argument. The script prints each argument in brackets, so the
// expected text shows the split exactly.
TEST(ChildProcessTest, QuotedProgramPathWithBlanksAndWindowsArguments) {
  TempDir temp;
  const std::filesystem::path program = temp.path() / "dir with blanks" / "show args";
  WriteFile(program, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n", std::filesystem::perms(0755));

  // The wide form, as the installer builds it, with an unquoted /D= at the end.
  const std::wstring command_line =
      L"\"" + program.wstring() + LR"(" /S -inslang="中文" "two words" a\"b /D=/opt/Quill mark)";
  ChildStart start = ChildProcess::Start(std::wstring_view(command_line));
  ASSERT_TRUE(start.process) << std::strerror(start.error);
  EXPECT_EQ(ReadToEnd(*start.process, ChildStream::kOutput),
            "[/S]\n[-inslang=中文]\n[two words]\n[a\"b]\n[/D=/opt/Quill]\n[mark]\n");
  EXPECT_EQ(start.process->Wait(), 0);
}

TEST(ChildProcessTest, WorkingFolderIsHonoured) {
  TempDir temp;
  const std::filesystem::path folder = temp.path() / "work folder";
  std::filesystem::create_directories(folder);
  // pwd prints the child's working directory, which must equal the folder exactly, blank included.
  ChildProcess child = StartOrFail("/bin/sh -c pwd", folder.string());
  EXPECT_EQ(ReadToEnd(child, ChildStream::kOutput), folder.string() + "\n");
  EXPECT_EQ(child.Wait(), 0);
}

TEST(ChildProcessTest, ChildInheritsOnlyItsThreeStandardStreams) {
  // A descriptor that some careless part of the process left inheritable.
  platform::UniqueFd inheritable(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(inheritable);
  ChildProcess child = StartOrFail(
      "/bin/sh -c \"n=0; while [ $n -le 64 ]; do [ -e /proc/self/fd/$n ] && echo $n; n=$((n+1)); done; exit 0\"");
  // The shell loop checks descriptors 0 through 64, so the test proves something only when this
  // descriptor lies in that range.
  ASSERT_LT(inheritable.get(), 64);
  // Only 0, 1 and 2 may exist in the child: neither the inheritable descriptor nor any other pipe
  // end.
  EXPECT_EQ(ReadToEnd(child, ChildStream::kOutput), "0\n1\n2\n");
  EXPECT_EQ(child.Wait(), 0);
}

TEST(ChildProcessTest, InputPipeFeedsTheChildAndTakenEndsBelongToTheCaller) {
  ChildProcess child = StartOrFail("cat");
  const std::string text = "line one\nline two\n";
  // The eighteen bytes fit in the pipe, so the write returns before cat reads anything.
  ASSERT_EQ(::write(child.fd(ChildStream::kInput), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  child.CloseFd(ChildStream::kInput);  // cat sees end of file and exits
  EXPECT_EQ(child.fd(ChildStream::kInput), -1);

  // TakeFd hands the read end of the output pipe to the caller, and the ChildProcess no longer
  // holds it, so its own Read fails with EBADF.
  UniqueFd output = child.TakeFd(ChildStream::kOutput);
  ASSERT_TRUE(output);
  char buffer[64];
  const PipeRead refused = child.Read(ChildStream::kOutput, buffer);
  EXPECT_EQ(refused.status, Status::kError);
  EXPECT_EQ(refused.error, EBADF);

  std::string read_back;
  ssize_t count;
  // A plain read until 0: cat exits once its input is closed, so the write end goes away and end
  // of file follows the text.
  while ((count = ::read(output.get(), buffer, sizeof buffer)) > 0)
    read_back.append(buffer, static_cast<std::size_t>(count));
  EXPECT_EQ(read_back, text);
  EXPECT_EQ(child.Wait(), 0);
}

// The destructor must neither kill a running child nor wait for it; ProcessState gives nullopt
// once the pid no longer exists.
TEST(ChildProcessTest, DestructionLeavesARunningChildToAReaper) {
  pid_t pid = 0;
  {
    ChildProcess child = StartOrFail("sleep 30");
    pid = child.pid();
  }  // must return at once although the child runs on
  ASSERT_NE(testing::ProcessState(pid), std::nullopt) << "the child was stopped, not left running";
  // The test ends the orphan itself; the check below then shows that it gets reaped.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // Reaped by someone: the process disappears instead of staying a zombie.
  EXPECT_TRUE(Eventually([&] { return !testing::ProcessState(pid).has_value(); }))
      << "state " << testing::ProcessState(pid).value_or('?');
}

TEST(ChildProcessTest, DestructionReapsAChildThatHasAlreadyEnded) {
  pid_t pid = 0;
  {
    ChildProcess child = StartOrFail("/bin/sh -c \"exit 7\"");
    pid = child.pid();
    // 'Z' marks a zombie, a child that has exited but is not yet reaped, so the destruction that
    // follows must reap it.
    ASSERT_TRUE(Eventually([&] { return testing::ProcessState(pid) == 'Z'; }));
  }
  // nullopt means the pid is gone rather than left as a zombie.
  EXPECT_EQ(testing::ProcessState(pid), std::nullopt);
}

TEST(ChildProcessTest, MovedObjectKeepsTheChild) {
  ChildProcess first = StartOrFail("/bin/sh -c \"echo moved; exit 4\"");
  const pid_t pid = first.pid();
  ChildProcess second = std::move(first);
  // A moved-from object reports pid 0 and descriptor -1.
  EXPECT_EQ(first.pid(), 0);
  EXPECT_EQ(first.fd(ChildStream::kOutput), -1);
  EXPECT_EQ(second.pid(), pid);
  EXPECT_EQ(ReadToEnd(second, ChildStream::kOutput), "moved\n");
  // Exit code 4 still reaches the new owner.
  EXPECT_EQ(second.Wait(), 4);
}

}  // namespace
}  // namespace platform
