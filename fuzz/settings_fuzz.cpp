// The command-line splitter, the settings options and the configuration file.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_support.h"
#include "platform/codepage.h"
#include "platform/command_line.h"
#include "src/core/installer_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string command_line = input.ConsumeRandomLengthString(1024);
  // The rest of the input becomes the configuration file, placed in the same folder as the path
  // that LoadConfiguration is given below.
  fuzz_support::WriteFile(fuzz_support::Folder() / "TarvexInstallerConfig.ini", input.ConsumeRemainingBytesAsString());

  InstallerSettings settings;
  settings.LoadConfiguration(fuzz_support::Folder() / "installer");
  // The narrow splitter's result is thrown away; it runs only so that any input that crashes it is
  // found.
  platform::SplitWindowsArguments(command_line);
  const std::vector<std::wstring> arguments = platform::SplitWindowsCommandLine(platform::Utf8ToWide(command_line));
  settings.ApplyArguments(arguments);
  // Whatever the file and the arguments set, the language index must still name a table entry of
  // at most five characters.
  fuzz_support::Check(LanguageCodeOf(settings.LanguageIndex).size() <= 5, "a language code from the table");
  return 0;
}
