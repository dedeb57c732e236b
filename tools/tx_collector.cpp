// tx-collector: a loopback analytics collection server for people running the demo.
//
// Usage: tx-collector [PORT]
// Listens on 127.0.0.1:PORT (an ephemeral port when PORT is 0 or left out), prints
//   listening on http://127.0.0.1:PORT/sa?project=pc
// as its first line, then every record it receives as one JSON line, until SIGINT or
// SIGTERM. Uploads it cannot decode are answered 400 and reported on standard error.
// Standard output is flushed after every line, so a script can follow it.
#include <signal.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "analytics/collector/loopback_collector.h"

namespace {

void PrintLine(std::string line) {
  // Line breaks in a record can only be white space between its tokens.
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))) {
    std::fprintf(stderr, "usage: tx-collector [PORT]\n");
    return 2;
  }
  if (argc == 2) {
    const char* end = argv[1] + std::strlen(argv[1]);
    const auto [rest, error] = std::from_chars(argv[1], end, port);
    if (error != std::errc() || rest != end || port < 0 || port > 65535) {
      std::fprintf(stderr, "tx-collector: not a port number: %s\n", argv[1]);
      return 2;
    }
  }

  // The stop signals are taken synchronously by the main loop; blocking them before
  // the server starts its threads keeps them from landing anywhere else.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    analytics_collector::LoopbackCollector collector(port);
    PrintLine("listening on " + collector.Url());

    std::size_t printed_records = 0;
    std::size_t reported_rejections = 0;
    const timespec no_wait{};
    while (sigtimedwait(&stop_signals, nullptr, &no_wait) < 0) {
      collector.WaitForRecords(printed_records + 1, std::chrono::milliseconds(200));
      for (const auto& text : collector.RecordTexts(printed_records)) {
        PrintLine(text);
        ++printed_records;
      }
      const auto rejections = collector.Rejections();
      for (; reported_rejections < rejections.size(); ++reported_rejections) {
        std::fprintf(stderr, "tx-collector: refused an upload (400): %s\n",
                     rejections[reported_rejections].reason.c_str());
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tx-collector: %s\n", error.what());
    return 1;
  }
  return 0;
}
