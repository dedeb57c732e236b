/*
 * Splits a child program's output into whole lines and feeds them to a parser while it polls the
 * process for its end. Each data read goes through LineAssembler::Append, and any read that brings
 * no data flushes the pending partial line, so a pause or a closed pipe hands that line on. Once a
 * parse returns non-zero, the result stays true.
 */
#include "src/install/console_reader.h"

#include <array>
#include <thread>

namespace console_protocol {

// Example: with 4000 bytes pending, a 200-byte read without a line feed makes 4200 bytes. So 4096
// bytes plus a line feed are returned, and the rest up to the next feed is skipped.
std::string LineAssembler::Append(std::string_view bytes) {
  std::string complete;
  while (!bytes.empty()) {
    const std::size_t line_feed = bytes.find('\n');
    if (dropping_rest_of_line_) {
      if (line_feed == std::string_view::npos) return complete;
      dropping_rest_of_line_ = false;
      bytes.remove_prefix(line_feed + 1);
      continue;
    }
    if (line_feed == std::string_view::npos) {
      pending_.append(bytes);
      if (pending_.size() >= kLineLimit) {
        complete += pending_.substr(0, kLineLimit);
        complete += '\n';
        pending_.clear();
        dropping_rest_of_line_ = true;
      }
      return complete;
    }
    pending_.append(bytes.substr(0, line_feed + 1));
    bytes.remove_prefix(line_feed + 1);
    // A kept line is at most kLineLimit + 1 bytes with its feed, so a 5000-byte line is cut to
    // 4096 bytes and given its feed back.
    if (pending_.size() > kLineLimit + 1) {
      pending_.resize(kLineLimit);
      pending_ += '\n';
    }
    complete += pending_;
    pending_.clear();
  }
  return complete;
}

std::string LineAssembler::Flush() { return std::exchange(pending_, std::string()); }

bool ReadConsoleOutput(ConsoleProcess& process, AfterVerdict after_verdict, std::chrono::milliseconds poll_interval,
                       const ChunkParser& parse_chunk) {
  using Status = platform::PipeRead::Status;
  std::array<char, kReadSize> buffer;
  LineAssembler lines;
  bool verdict = false;
  bool interpreting = true;
  auto hand_on = [&](const std::string& chunk) {
    if (!interpreting || chunk.empty()) return;
    if (parse_chunk(chunk) != 0) {
      verdict = true;
      if (after_verdict == AfterVerdict::kDiscard) interpreting = false;
    }
  };

  bool ended = false;
  std::size_t drained_after_end = 0;
  for (;;) {
    const platform::PipeRead read = process.ReadOutput(buffer, ended ? std::chrono::milliseconds(0) : poll_interval);
    if (read.status == Status::kData) {
      hand_on(lines.Append(std::string_view(buffer.data(), read.size)));
    } else {
      hand_on(lines.Flush());
    }
    if (ended) {
      // Only what is already waiting in the pipe belongs to the program's last words.
      if (read.status != Status::kData) break;
      drained_after_end += read.size;
      if (drained_after_end >= kDrainLimit) break;
      continue;
    }
    ended = process.ExitCode().has_value();
    if (!ended && (read.status == Status::kEndOfFile || read.status == Status::kError)) {
      // The program closed its output but runs on: only its end is left to wait for.
      std::this_thread::sleep_for(poll_interval);
    }
  }
  hand_on(lines.Flush());
  return verdict;
}

}  // namespace console_protocol
