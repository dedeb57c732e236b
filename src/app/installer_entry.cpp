/*
 * Runs the installer's whole start-up and shutdown on the calling thread, and turns the window
 * part's result into the exit code.
 */
#include "src/app/installer_entry.h"

#include <curl/curl.h>

#include <clocale>
#include <cstdio>
#include <utility>

#include "analytics/tracker/installer_analytics.h"
#include "platform/crash_handler.h"
#include "platform/library_path.h"
#include "platform/single_instance.h"
#include "src/core/installer_settings.h"

namespace app {

int RunInstaller(std::unique_ptr<InstallerWindow> window) {
  // Code page 0 of the installer is the codeset of the process locale.
  std::setlocale(LC_ALL, "");
  InstallerSettings& settings = InstallerSettings::Instance();

  platform::HardenLibrarySearchPath();
  platform::InstallCrashHandler(&tarvex::analytics::SaveCrashReport);

  // A curl failure only clears CurlReady, and the run goes on without it.
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
    settings.CurlReady = false;
    tarvex::analytics::ReportTaskEvent(L"libcurl初始化失败", 0, L"", {{L"AB", L"IN"}});
  }

  platform::SingleInstanceGuard guard;
  // This returns before analytics start or the window exists, so nothing needs undoing except
  // curl's initialisation.
  if (!guard.Acquire(kInstanceGuardName)) return -1;

  if (settings.IsEnableAppAnalytics) tarvex::analytics::InitAnalytics();
  settings.ApplyCommandLine();

  std::string error;
  const bool shown = window->Run(error);
  if (!shown) std::fprintf(stderr, "quillmark-setup: no window can be shown: %s\n", error.c_str());

  // This is read again after ApplyCommandLine, so it can differ from the check that started
  // analytics.
  if (settings.IsEnableAppAnalytics) tarvex::analytics::ShutdownAnalytics();
  curl_global_cleanup();
  window.reset();
  guard.Release();
  return shown ? 0 : 1;
}

}  // namespace app
