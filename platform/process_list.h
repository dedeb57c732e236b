// The process snapshot: which programs run on this machine, by file name, the
// stand-in for CreateToolhelp32Snapshot with TH32CS_SNAPPROCESS.
//
// A process is known by two file names, and either counts as its executable file
// name: the last path component of its argv[0] (from /proc/PID/cmdline), which is
// what a program started through a link or with a chosen argv[0] is called, and
// the last path component of the file that it runs (the /proc/PID/exe link). A
// program whose file has been deleted or replaced while it runs keeps its old
// name (the kernel's " (deleted)" mark is dropped). Either name may be empty:
// kernel threads and zombies have no argv[0], and the exe link of another user's
// process cannot be read without privileges.
//
// The scan is not atomic: processes that start during it may be missed, and a
// process that ends during it is either skipped or listed. Both functions may be
// called from any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ProcessEntry {
  pid_t pid = 0;
  std::string argv0_name;  // last component of argv[0], UTF-8 bytes as given; may be empty
  std::string exe_name;    // last component of the executable's path; may be empty
};

// Every process visible in /proc, in ascending pid order. Empty when /proc cannot
// be read.
std::vector<ProcessEntry> ListProcesses();

// The lowest pid whose argv0_name or exe_name equals `file_name` exactly (bytes,
// case-sensitive), or 0 when there is none. An empty name matches nothing.
pid_t FindProcessByName(std::string_view file_name);

}  // namespace platform
