// The profile (ini) file reader and writer over arbitrary file content and names.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_support.h"
#include "platform/codepage.h"
#include "platform/profile_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string section = input.ConsumeRandomLengthString(64);
  const std::string key = input.ConsumeRandomLengthString(64);
  const std::string value = input.ConsumeRandomLengthString(256);
  const std::size_t buffer = input.ConsumeIntegralInRange<std::size_t>(0, 300);
  const auto path = fuzz_support::Folder() / "profile.ini";
  fuzz_support::WriteFile(path, input.ConsumeRemainingBytesAsString());

  platform::ProfileFile file(path);
  const std::string narrow = file.GetStringA(section, key, "default", buffer);
  fuzz_support::Check(narrow.size() + (buffer == 0 ? 0 : 1) <= std::max<std::size_t>(buffer, 1),
                      "GetStringA keeps to its buffer");
  const std::wstring wide_section = platform::Utf8ToWide(section);
  const std::wstring wide_key = platform::Utf8ToWide(key);
  file.GetString(wide_section, wide_key, L"default", buffer);
  file.GetInt(wide_section, wide_key, 7);
  file.GetIntA(section, key, -7);
  if (file.WriteStringA(section, key, value)) {
    // A written key reads back (trimmed, as a profile value always is). The value may
    // itself equal any one default, so the key counts as missing only when two
    // different defaults both come back.
    const bool missing = file.GetStringA(section, key, "\x01missing", 4096) == "\x01missing" &&
                         file.GetStringA(section, key, "\x02missing", 4096) == "\x02missing";
    fuzz_support::Check(!missing, "a written key reads back");
  }
  return 0;
}
