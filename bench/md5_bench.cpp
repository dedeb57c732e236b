// md5_bench FILE: prints Utils::GetFileMd5 of FILE, for download_bench.sh to time
// against md5sum. Exit status 1 when the file cannot be read.
#include <cstdio>

#include "src/core/utils.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: md5_bench FILE\n");
    return 2;
  }
  const std::string digest = Utils::GetFileMd5(argv[1]);
  if (digest.empty()) return 1;
  std::printf("%s  %s\n", digest.c_str(), argv[1]);
  return 0;
}
