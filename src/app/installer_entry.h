// The installer's start-up and shutdown sequence, around its main window.
//
// RunInstaller runs, on the calling thread (which becomes the UI thread):
//   1. library search-path hardening (platform/library_path.h);
//   2. the crash filter: a crash on any thread stages "崩溃退出" and the crash report
//      for the next run (tarvex::analytics::SaveCrashReport), then the process ends
//      as it would have (platform/crash_handler.h);
//   3. curl_global_init with every feature; on failure CurlReady becomes false, the
//      event "libcurl初始化失败" is reported (dropped: no tracker exists yet) and the
//      run goes on;
//   4. the single-instance guard "D1A547DB89C0BC61_Installer_Quillmark", held per user
//      in the user's private runtime folder; when another instance of the user holds
//      it, RunInstaller returns -1 at once, silently;
//   5. InitAnalytics when IsEnableAppAnalytics is true at this point (defaults and
//      TarvexInstallerConfig.ini), so the tracker sees the settings before the command
//      line;
//   6. the command line (InstallerSettings::ApplyCommandLine);
//   7-9. the window part (InstallerWindow::Run): the toolkit's preparation, the main
//      window and its modal loop;
//   10. ShutdownAnalytics when IsEnableAppAnalytics is true now (after the command
//      line), which flushes what is pending;
//   11. curl_global_cleanup;
//   12. the window part's destruction (the main window and what it owns);
//   13. the guard's release;
// and returns 0. When the window part could show no window at all (no display), the
// reason goes to standard error, steps 10 to 13 still run, and the result is 1.
//
// Call it once per process, from main(), before any other thread exists (step 1
// changes the environment).
#pragma once

#include <memory>
#include <string>

namespace app {

// The single-instance name of the installer.
inline constexpr char kInstanceGuardName[] = "D1A547DB89C0BC61_Installer_Quillmark";

// Steps 7 to 9 and 12 of the sequence. Constructing one does nothing visible; Run
// builds the window, and the destructor destroys it.
class InstallerWindow {
 public:
  virtual ~InstallerWindow() = default;
  // Prepares the toolkit, creates the main window, centres it and runs it modally;
  // returns true once the window has closed. False, with the reason in `error`, when
  // no window could be made (no display can be opened, for instance).
  virtual bool Run(std::string& error) = 0;
};

// The whole run; the process exit code. `window` is destroyed in step 12.
int RunInstaller(std::unique_ptr<InstallerWindow> window);

}  // namespace app
