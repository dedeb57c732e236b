// Reading a ConsoleProcess's standard output for the console protocol: the read loop
// that the package runner and the uninstaller share.
//
// Output is read in reads of at most 1024 bytes. What a read brings is handed on in
// whole lines: a line that straddles two reads is kept back until its line feed
// arrives, so it is neither cut in two nor decoded from half a character. A partial
// line is handed on as it is when the output pauses for a poll interval, when the
// pipe ends, or when it grows past kLineLimit bytes (its rest up to the next line
// feed is then dropped; any value that long reads as an empty text anyway).
//
// The loop runs until the program has ended and its output has been drained:
//  - it waits at most one poll interval for output before it looks at the exit
//    state again, so it notices the program's end while a process that inherited
//    the pipe (a grandchild) keeps it open, and it neither spins nor slows down a
//    program that writes a lot;
//  - once the end is seen, it reads on for as long as output is already waiting (up
//    to kDrainLimit bytes, against a grandchild that never stops writing), so the
//    lines that the program wrote last, its verdict among them, are not lost;
//  - with AfterVerdict::kDiscard, the first chunk whose parse returns a verdict ends
//    the interpretation; the pipe is still read and what arrives is thrown away, so
//    a program that keeps writing never blocks while the loop waits for its end.
//
// Called on the run's worker thread; `parse_chunk` is called on it synchronously.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "src/install/console_process.h"

namespace console_protocol {

inline constexpr std::size_t kReadSize = 1024;
inline constexpr std::size_t kLineLimit = 4096;
inline constexpr std::size_t kDrainLimit = 1 << 20;

// The wait between looks at the program's state while no output arrives.
inline constexpr std::chrono::milliseconds kPollInterval{100};

// Collects output bytes into whole lines.
class LineAssembler {
 public:
  // Adds `bytes` and returns every line completed so far, each with its line feed,
  // in one piece (empty when no line is complete yet).
  std::string Append(std::string_view bytes);
  // Returns the pending partial line (without a line feed) and forgets it.
  std::string Flush();

 private:
  std::string pending_;
  bool dropping_rest_of_line_ = false;
};

enum class AfterVerdict {
  kKeepParsing,  // every chunk is parsed until the program has ended
  kDiscard,      // chunks after the first verdict are read and thrown away
};

// Bytes of whole lines (as LineAssembler hands them on); returns the chunk's verdict
// (0 none, 1 success, 1000 failure).
using ChunkParser = std::function<std::int32_t(std::string_view bytes)>;

// Runs the loop described above until `process` has ended and its output is drained.
// Returns true when some chunk returned a verdict. Does not reap the process beyond
// what ExitCode() does; the caller still calls Wait().
bool ReadConsoleOutput(ConsoleProcess& process, AfterVerdict after_verdict, std::chrono::milliseconds poll_interval,
                       const ChunkParser& parse_chunk);

}  // namespace console_protocol
