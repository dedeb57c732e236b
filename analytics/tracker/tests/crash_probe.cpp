// A small program that the tracker tests run as a real process: it starts the way
// the installer does (settings, HTTP library, crash filter, tracker), reports part of
// an install funnel, which waits in the queue as it does in the installer, and then
// dies of a real segmentation fault.
//
// Usage: analytics_crash_probe
// The tracker's folder and endpoint come from XDG_DATA_HOME and TARVEX_ANALYTICS_URL.
// Prints "crashing" just before the fault.
#include <sys/mman.h>

#include <cstdio>

#include "analytics/tracker/installer_analytics.h"
#include "platform/crash_handler.h"
#include "platform/handle_owners.h"

int main() {
  platform::InstallCrashHandler(&tarvex::analytics::SaveCrashReport);
  const platform::CurlGlobal curl;
  if (!curl.ready()) return 3;
  tarvex::analytics::InitAnalytics();
  tarvex::analytics::ReportTaskEvent(L"开始下载大包", 0, L"", {{L"AB", L"IN"}});
  tarvex::analytics::ReportClickEvent({{L"AB", L"IN"}}, L"立即安装");
  std::printf("crashing\n");
  std::fflush(stdout);
  // A store into a page that allows no access: a genuine fault, which no sanitizer
  // check stops first (as it would a null pointer).
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return 4;
  *static_cast<volatile int*>(page) = 1;
  return 0;
}
