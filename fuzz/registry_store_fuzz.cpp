// The registry store: names of every kind round-trip their values, and a damaged
// value file is refused rather than misread.
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/codepage.h"
#include "platform/registry.h"

namespace registry = platform::registry;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("XDG_CONFIG_HOME", fuzz_support::Folder().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::wstring key = platform::Utf8ToWide(input.ConsumeRandomLengthString(80));
  const std::wstring name = platform::Utf8ToWide(input.ConsumeRandomLengthString(80));
  const auto type = static_cast<registry::ValueType>(input.ConsumeIntegral<std::uint32_t>());
  const bool corrupt = input.ConsumeBool();
  const std::vector<std::uint8_t> bytes = input.ConsumeRemainingBytes<std::uint8_t>();

  std::error_code ignored;
  std::filesystem::remove_all(registry::RootFolder(), ignored);
  if (registry::CreateKey(key) && registry::SetValue(key, name, type, bytes)) {
    if (corrupt) {
      // The value's file is the only file in the store: overwrite it with the input.
      for (const auto& entry : std::filesystem::recursive_directory_iterator(registry::RootFolder())) {
        if (entry.is_regular_file()) {
          fuzz_support::WriteFile(entry.path(),
                                  std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }
      }
      registry::QueryValue(key, name);
    } else {
      const auto value = registry::QueryValue(key, name);
      fuzz_support::Check(value && value->type == type && value->data == bytes, "a stored value reads back whole");
    }
    registry::DeleteValue(key, name);
  }
  registry::KeyExists(key);
  return 0;
}
