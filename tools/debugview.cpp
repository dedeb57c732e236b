// debugview: prints every trace line that arrives on the debug-output channel.
//
// Usage: debugview [CHANNEL]
// CHANNEL defaults to TARVEX_DEBUG_CHANNEL, else "tarvex-debug-output". The channel
// is a socket in the user's runtime folder (platform/debug_output.h), so the viewer
// sees the lines of programs that run as the same user; run it as root to see a
// root installer's lines. Lines are printed as they arrive, each followed by a newline unless it already ends in one
// (the installer's lines end in CR LF, which is printed as LF).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/debug_output.h"

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))) {
    std::fprintf(stderr, "usage: debugview [CHANNEL]\n");
    return 2;
  }
  platform::DebugOutputListener listener(argc == 2 ? std::string(argv[1]) : platform::DebugChannelName());
  if (!listener.ok()) {
    std::fprintf(stderr, "debugview: cannot listen on \"%s\": %s%s\n", listener.channel_name().c_str(),
                 std::strerror(listener.error()),
                 listener.error() == EACCES ? " (this user has no private runtime folder)" : "");
    return 1;
  }
  std::fprintf(stderr, "debugview: listening on \"%s\" (%s)\n", listener.channel_name().c_str(),
               listener.socket_path().c_str());
  for (;;) {
    auto line = listener.Receive(std::chrono::milliseconds(-1));
    if (!line) continue;
    if (line->size() >= 2 && line->compare(line->size() - 2, 2, "\r\n") == 0) {
      line->erase(line->size() - 2);
    } else if (!line->empty() && line->back() == '\n') {
      line->pop_back();
    }
    std::fwrite(line->data(), 1, line->size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
}
