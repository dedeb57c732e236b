// The URL helpers: the integrity reference of a resolved URL, URL escaping and the
// route substitution of the download URL.
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/codepage.h"
#include "src/core/installer_settings.h"
#include "src/core/utils.h"
#include "src/download/downloader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  const std::string reference = IntegrityReference(url);
  fuzz_support::Check(reference.empty() || reference.size() == kIntegrityReferenceLength,
                      "a reference is empty or 32 characters");
  const std::wstring wide = platform::Utf8ToWide(url);
  const std::wstring escaped = Utils::EscapeUrl(wide);
  for (const wchar_t c : escaped) fuzz_support::Check(c > L' ' && c < 0x7F, "an escaped URL is printable ASCII");
  const std::wstring routed = RouteSubstitute(wide);
  fuzz_support::Check(routed.find(L"${ROUTE}") == std::wstring::npos, "no placeholder is left");
  return 0;
}
