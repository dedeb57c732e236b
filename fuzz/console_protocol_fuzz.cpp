// The console protocol: line assembly of output reads, decoding from the code pages
// a package may name, and Parse of the package runner and the uninstaller.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_support.h"
#include "src/install/console_protocol.h"
#include "src/install/console_reader.h"
#include "src/install/installer.h"
#include "src/install/uninstaller.h"

namespace {

// Code pages that packages name, the stateful ones among them.
constexpr std::int32_t kCodePages[] = {0, 65001, 936, 950, 1252, 1258, 932, 949, 437, 50220, 1200, 12345};

void Ignore(StageCode, double, const wchar_t*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::int32_t code_page = input.PickValueInArray(kCodePages);
  console_protocol::LineAssembler assembler;
  CInstaller installer(&Ignore, L"\"/nonexistent/package\"", L"/nonexistent/folder");
  UnInstaller uninstaller(&Ignore, L"/nonexistent/uninst.ep", L"/nonexistent/old");
  std::string assembled;
  while (input.remaining_bytes() > 0) {
    const std::string read = input.ConsumeRandomLengthString(console_protocol::kReadSize);
    const std::string lines = assembler.Append(read);
    fuzz_support::Check(lines.empty() || lines.back() == '\n', "whole lines only");
    assembled += lines;
    const std::wstring text = console_protocol::DecodeOutput(lines, code_page);
    const std::int32_t verdict = installer.Parse(text);
    fuzz_support::Check(verdict == 0 || verdict == 1 || verdict == 1000, "a known verdict");
    uninstaller.Parse(text);
  }
  const std::string rest = assembler.Flush();
  fuzz_support::Check(rest.find('\n') == std::string::npos, "the partial line holds no line feed");
  installer.Parse(console_protocol::DecodeOutput(rest, code_page));
  return 0;
}
