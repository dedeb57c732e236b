// quillmark-demo-package: the package of the demo, a program of ours that plays the
// part of the product's real package. It is bound to the installer only by the
// package command line and the console protocol (Key=Value lines on standard output).
//
// One program plays three parts, chosen by how it is started:
//  - the package (the default): it installs the demo product into the folder of its
//    command line and reports its progress;
//  - the uninstaller, when an argument starts with "_?=" (the uninstaller command
//    line: "<copy> /S -adminact=A -authorizationact=T -console=show _?=<folder>") or
//    when it runs as "uninst.ep" (then it removes its own folder's product);
//  - the product itself, when it runs as "quillmarkapp.exe".
// The demo product is: quillmarkapp.exe and uninst.ep (both copies of this program,
// marked executable) and config.ini (section "Install": Language, Version and the
// choices the package was given).
//
// Package command line: /S, -console=show (the Key=Value lines are written only with
// it), -version=, -adminact=, -authorizationact=, -dsc=, -ssc=, -inslang=,
// -instdir="<folder>" and /D=<folder>. /D= is the last switch and takes the rest of
// the command line, blanks included; as the folder is unquoted there, runs of blanks
// come back as one, so -instdir's exact text is used when it names the same folder.
//
// Demo switches, as extra package options (the installer's InstCmd) or in the
// environment variable QUILLMARK_DEMO_OPTIONS (blank-separated):
//   -demo-fail=state|error   end with "State=Fail" or "Error=..." instead of success
//   -demo-encode=utf8|936|acp  announce "Encode=UTF8", "Encode=936" (then write GBK
//                            bytes) or "Encode=ACP"; 1 KiB of filler lines follows the
//                            announcement, as the reader switches from its next read
//   -demo-flood=BYTES        write BYTES of filler to standard output and as many to
//                            standard error before the verdict
//   -demo-grandchild=SECONDS leave a "sleep SECONDS" process behind that holds both
//                            output pipes open, and end 300 ms after the verdict
//   -demo-hang               after the verdict, write 256 KiB more and never end
//   -demo-delay=MS           pause between the installation steps
//   -demo-startup=WORD       the StartupStyle value (default UserStartup)
//   -demo-exit=CODE          the exit code (default 0; the installer ignores it)
//   -demo-stay               (the product) keep running until killed
// QUILLMARK_DEMO_PID_FILE, when set, names a file that gets the lines "package PID",
// "grandchild PID" and "hanging" as they happen, for tests that must find or stop
// the processes.
#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProductExe = "quillmarkapp.exe";
constexpr std::string_view kUninstallEntry = "uninst.ep";
constexpr std::string_view kConfigFile = "config.ini";
// Written beside the product by the installer; the uninstaller removes it too.
constexpr std::string_view kInstallerRecord = "set.ini";

struct DemoOptions {
  std::string fail;
  std::string encode;
  std::size_t flood = 0;
  int grandchild_seconds = 0;
  bool hang = false;
  int delay_ms = 0;
  std::string startup = "UserStartup";
  int exit_code = 0;
  bool stay = false;
};

void ApplyDemoOption(std::string_view option, DemoOptions& options) {
  const std::size_t equals = option.find('=');
  const std::string_view name = option.substr(0, equals);
  const std::string value(equals == std::string_view::npos ? std::string_view() : option.substr(equals + 1));
  if (name == "-demo-fail")
    options.fail = value;
  else if (name == "-demo-encode")
    options.encode = value;
  else if (name == "-demo-flood")
    options.flood = std::strtoull(value.c_str(), nullptr, 10);
  else if (name == "-demo-grandchild")
    options.grandchild_seconds = std::atoi(value.c_str());
  else if (name == "-demo-hang")
    options.hang = true;
  else if (name == "-demo-delay")
    options.delay_ms = std::atoi(value.c_str());
  else if (name == "-demo-startup")
    options.startup = value;
  else if (name == "-demo-exit")
    options.exit_code = std::atoi(value.c_str());
  else if (name == "-demo-stay")
    options.stay = true;
}

void ReadEnvironmentOptions(DemoOptions& options) {
  const char* text = std::getenv("QUILLMARK_DEMO_OPTIONS");
  if (text == nullptr) return;
  std::istringstream words(text);
  for (std::string word; words >> word;) ApplyDemoOption(word, options);
}

void NotePid(std::string_view line) {
  const char* path = std::getenv("QUILLMARK_DEMO_PID_FILE");
  if (path == nullptr || *path == '\0') return;
  std::ofstream file(path, std::ios::app);
  file << line << '\n';
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Standard output in the encoding the program has announced. Text inside the program
// is UTF-8 (as its arguments arrive).
class Console {
 public:
  explicit Console(bool protocol) : protocol_(protocol) {}

  // Announces the encoding of everything that follows.
  void Announce(const std::string& encode) {
    if (encode.empty()) return;
    if (encode == "936") {
      Key("Encode", "936");
      gbk_ = true;
    } else if (encode == "utf8") {
      Key("Encode", "UTF8");
    } else {
      Key("Encode", "ACP");
    }
    // The reader decodes by whole reads of up to 1024 bytes and switches from its
    // next read on: the filler keeps the first encoded line out of the read that
    // carries the announcement.
    for (int i = 0; i < 18; ++i) Line("# " + std::string(60, '-'));
  }

  // One protocol line; written only when the console was asked for.
  void Key(std::string_view key, std::string_view value) {
    if (protocol_) Line(std::string(key) + "=" + std::string(value));
  }

  // A line for people; no key, so the installer ignores it.
  void Say(std::string_view text) { Line(std::string("demo: ") + std::string(text)); }

  void Line(const std::string& utf8) { WriteAll(STDOUT_FILENO, Encode(utf8) + "\n"); }

 private:
  std::string Encode(const std::string& utf8) const {
    if (!gbk_) return utf8;
    iconv_t descriptor = ::iconv_open("GBK", "UTF-8");
    if (descriptor == reinterpret_cast<iconv_t>(-1)) return utf8;
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    char* out_ptr = out.data();
    std::size_t out_left = out.size();
    const std::size_t result = ::iconv(descriptor, &in, &in_left, &out_ptr, &out_left);
    ::iconv_close(descriptor);
    if (result == static_cast<std::size_t>(-1)) return utf8;
    out.resize(out.size() - out_left);
    return out;
  }

  bool protocol_;
  bool gbk_ = false;
};

void Pause(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

[[noreturn]] void WaitForever() {
  for (;;) ::pause();
}

bool CopySelf(const fs::path& target, std::string& error) {
  std::error_code code;
  fs::copy_file("/proc/self/exe", target, fs::copy_options::overwrite_existing, code);
  if (!code) fs::permissions(target, fs::perms(0755), code);
  if (code) error = "cannot write " + target.string() + ": " + code.message();
  return !code;
}

std::map<std::string, std::string> ReadConfig(const fs::path& path) {
  std::map<std::string, std::string> values;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// Blank-separated words with runs of blanks made one, to compare folder texts.
std::string CollapseBlanks(std::string_view text) {
  std::istringstream words{std::string(text)};
  std::string collapsed;
  for (std::string word; words >> word;) collapsed += (collapsed.empty() ? "" : " ") + word;
  return collapsed;
}

// The rest of the command line from the argument that starts with `prefix`: the
// value of a last switch whose unquoted text may hold blanks.
std::string LastSwitchValue(const std::vector<std::string>& arguments, std::string_view prefix, bool& found) {
  found = false;
  std::string value;
  for (const std::string& argument : arguments) {
    if (!found && argument.starts_with(prefix)) {
      found = true;
      value = argument.substr(prefix.size());
    } else if (found) {
      value += " " + argument;
    }
  }
  return value;
}

int RunPackage(const std::vector<std::string>& arguments, DemoOptions options) {
  std::map<std::string, std::string> switches;
  bool console = false;
  for (const std::string& argument : arguments) {
    if (argument.starts_with("/D=")) break;
    if (argument == "-console=show") console = true;
    if (argument.starts_with("-demo-")) ApplyDemoOption(argument, options);
    const std::size_t equals = argument.find('=');
    if (argument.starts_with("-") && equals != std::string::npos) {
      switches[argument.substr(1, equals - 1)] = argument.substr(equals + 1);
    }
  }
  bool has_d = false;
  std::string folder = LastSwitchValue(arguments, "/D=", has_d);
  if (const auto instdir = switches.find("instdir");
      instdir != switches.end() && (!has_d || CollapseBlanks(instdir->second) == CollapseBlanks(folder))) {
    folder = instdir->second;
  }
  const std::string language = switches.count("inslang") ? switches["inslang"] : "en-US";
  const std::string version = switches.count("version") ? switches["version"] : "1.0.0";

  NotePid("package " + std::to_string(::getpid()));
  Console out(console);
  out.Announce(options.encode);
  out.Say("Quillmark demo package " + version);
  if (folder.empty()) {
    out.Key("Error", "演示安装包：没有安装目录 (no installation folder given)");
    return 2;
  }
  const fs::path target(folder);
  out.Say("installing into " + folder);
  out.Key("Progress", "0.05");

  std::error_code code;
  fs::create_directories(target, code);
  if (code) {
    out.Key("Error", "演示安装包：无法创建目录 " + folder + " (" + code.message() + ")");
    return 2;
  }
  Pause(options.delay_ms);

  std::string error;
  if (!CopySelf(target / kProductExe, error)) {
    out.Key("Error", error);
    return 2;
  }
  out.Say("copied " + std::string(kProductExe));
  out.Key("Progress", "0.35");
  Pause(options.delay_ms);

  if (options.fail == "state") {
    out.Say("failing on purpose");
    out.Key("State", "Fail");
    return options.exit_code;
  }
  if (options.fail == "error") {
    out.Key("Error", "演示安装包按要求失败 (the demo package failed on purpose)");
    return options.exit_code;
  }

  if (!CopySelf(target / kUninstallEntry, error)) {
    out.Key("Error", error);
    return 2;
  }
  out.Key("Progress", "0.6");
  Pause(options.delay_ms);

  {
    std::ofstream config(target / kConfigFile, std::ios::trunc);
    config << "[Install]\n"
           << "Language=" << language << "\n"
           << "Version=" << version << "\n"
           << "InstallDir=" << folder << "\n"
           << "DesktopShortcut=" << switches["dsc"] << "\n"
           << "QuickLaunchShortcut=" << switches["ssc"] << "\n"
           << "AdminAccount=" << switches["adminact"] << "\n"
           << "Elevated=" << switches["authorizationact"] << "\n";
    if (!config) {
      out.Key("Error", "cannot write " + (target / kConfigFile).string());
      return 2;
    }
  }
  out.Key("Progress", "0.8");
  Pause(options.delay_ms);

  out.Key("InstPath", folder);
  out.Key("ExePath", (target / kProductExe).string());
  out.Key("UninstEp", (target / kUninstallEntry).string());
  out.Key("StartupStyle", options.startup);

  if (options.flood > 0) {
    const std::string block = std::string(1023, '.') + "\n";
    for (std::size_t written = 0; written < options.flood; written += block.size()) {
      WriteAll(STDERR_FILENO, block);
      WriteAll(STDOUT_FILENO, block);
    }
  }
  if (options.grandchild_seconds > 0) {
    const std::string seconds = std::to_string(options.grandchild_seconds);
    char sleep_name[] = "sleep";
    std::vector<char*> argv{sleep_name, const_cast<char*>(seconds.c_str()), nullptr};
    pid_t grandchild = 0;
    if (::posix_spawnp(&grandchild, "sleep", nullptr, nullptr, argv.data(), environ) == 0) {
      NotePid("grandchild " + std::to_string(grandchild));
    }
  }

  out.Key("Progress", "1");
  out.Key("State", "Success");
  out.Say("done");
  // The installer is then already waiting for more output when the package ends
  // and leaves the grandchild holding the pipe.
  if (options.grandchild_seconds > 0) Pause(300);

  if (options.hang) {
    const std::string block = std::string(1023, '~') + "\n";
    for (int i = 0; i < 256; ++i) WriteAll(STDOUT_FILENO, block);
    NotePid("hanging");
    WaitForever();
  }
  return options.exit_code;
}

int RunUninstaller(const fs::path& folder, const std::vector<std::string>& arguments, DemoOptions options) {
  bool console = false;
  for (const std::string& argument : arguments) {
    if (argument.starts_with("_?=")) break;
    if (argument == "-console=show") console = true;
  }
  Console out(console);
  out.Announce(options.encode);
  out.Say("Quillmark demo uninstaller for " + folder.string());
  out.Key("Progress", "0.1");

  std::error_code code;
  if (!fs::is_directory(folder, code)) {
    out.Key("Error", "演示卸载程序：找不到安装目录 " + folder.string());
    return 2;
  }
  Pause(options.delay_ms);
  for (const std::string_view name : {kProductExe, kConfigFile, kInstallerRecord}) fs::remove(folder / name, code);
  out.Key("Progress", "0.5");
  Pause(options.delay_ms);

  if (options.fail == "state") {
    out.Key("State", "Fail");
    return options.exit_code;
  }
  if (options.fail == "error") {
    out.Key("Error", "演示卸载程序按要求失败 (the demo uninstaller failed on purpose)");
    return options.exit_code;
  }

  fs::remove(folder / kUninstallEntry, code);
  fs::remove(folder, code);  // only when nothing else is left in it
  out.Key("Progress", "1");
  out.Key("State", "Success");
  return options.exit_code;
}

int RunProduct(const fs::path& self, const std::vector<std::string>& arguments, DemoOptions options) {
  for (const std::string& argument : arguments) ApplyDemoOption(argument, options);
  const fs::path folder = self.parent_path();
  std::map<std::string, std::string> config = ReadConfig(folder / kConfigFile);
  std::string line = "Quillmark demo " + (config.count("Version") ? config["Version"] : std::string("?")) + " (" +
                     (config.count("Language") ? config["Language"] : std::string("en-US")) + ") running from " +
                     folder.string() + "\n";
  WriteAll(STDOUT_FILENO, line);
  if (options.stay) WaitForever();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away must not kill the demo halfway through its files.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  DemoOptions options;
  ReadEnvironmentOptions(options);

  std::error_code code;
  const fs::path self = fs::read_symlink("/proc/self/exe", code);
  const std::string name = argc > 0 ? fs::path(argv[0]).filename().string() : std::string();

  if (name == kProductExe) return RunProduct(self, arguments, options);
  bool uninstall = false;
  const std::string old_folder = LastSwitchValue(arguments, "_?=", uninstall);
  if (uninstall) return RunUninstaller(old_folder, arguments, options);
  if (name == kUninstallEntry) return RunUninstaller(self.parent_path(), arguments, options);
  return RunPackage(arguments, options);
}
