// tx-download-server: a download server on 127.0.0.1 for trying the installer and its
// downloaders on one machine.
//
// Usage: tx-download-server [--port N] [--verbose] [--package URL_PATH=FILE]... [ROOT]
//   ROOT                     a folder (served under "/") or a file (served as "/NAME")
//   --package URL_PATH=FILE  serves FILE at "/MD5/NAME", where MD5 is the file's digest
//                            in lower case, and redirects URL_PATH there, the way the
//                            installer's download server publishes a package; for
//                            example --package /software/199=demo/package.exe
//   --port N                 listen on port N instead of a free one
//   --verbose                print every request: method, target, Range header
//
// The first line printed is the server's base URL, "http://127.0.0.1:PORT". It serves
// HEAD with the size, GET with byte ranges and resume offsets, until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/core/utils.h"
#include "src/download/server/download_server.h"

namespace {

namespace fs = std::filesystem;

int Usage() {
  std::fprintf(stderr, "usage: tx-download-server [--port N] [--verbose] [--package URL_PATH=FILE]... [ROOT]\n");
  return 2;
}

struct Package {
  std::string url_path;
  fs::path file;
};

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  bool verbose = false;
  std::vector<Package> packages;
  std::string root;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || value < 1 || value > 65535) return Usage();
      port = static_cast<int>(value);
    } else if (argument == "--verbose") {
      verbose = true;
    } else if (argument == "--package" && i + 1 < argc) {
      const std::string spec = argv[++i];
      const auto equals = spec.find('=');
      if (equals == std::string::npos || equals == 0 || spec[0] != '/') return Usage();
      packages.push_back({spec.substr(0, equals), spec.substr(equals + 1)});
    } else if (!argument.starts_with("-") && root.empty()) {
      root = argument;
    } else {
      return Usage();
    }
  }
  if (root.empty() && packages.empty()) return Usage();

  // Every thread inherits the blocked signals, so that only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);  // clients hang up

  std::unique_ptr<download_server::LoopbackDownloadServer> server;
  try {
    server = std::make_unique<download_server::LoopbackDownloadServer>(port);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tx-download-server: %s\n", error.what());
    return 1;
  }
  if (verbose) {
    server->SetRequestObserver([](const download_server::LoggedRequest& request) {
      std::printf("%s %s%s%s\n", request.method.c_str(), request.target.c_str(), request.range.empty() ? "" : " ",
                  request.range.c_str());
      std::fflush(stdout);
    });
  }

  std::error_code error;
  if (!root.empty()) {
    if (fs::is_directory(root, error)) {
      server->AddFolder("/", root);
    } else if (fs::is_regular_file(root, error)) {
      server->AddFile("/" + fs::path(root).filename().string(), root);
    } else {
      std::fprintf(stderr, "tx-download-server: no such file or folder: %s\n", root.c_str());
      return 1;
    }
  }
  for (const Package& package : packages) {
    const std::string digest = Utils::GetFileMd5(package.file.string());
    if (digest.empty()) {
      std::fprintf(stderr, "tx-download-server: cannot read %s\n", package.file.c_str());
      return 1;
    }
    const std::string published = "/" + digest + "/" + package.file.filename().string();
    server->AddFile(published, package.file);
    server->AddRedirect(package.url_path, published);
  }

  std::printf("%s\n", server->Url("").c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stop_signals, &received);
  return 0;
}
