// TxException: how the tracker layer refuses input.
//
// Every refusal of the tracker layer is one of these. It carries the message (what()),
// the source file, the name of the operation that refused (for example "trackClick",
// "setProperty", "toString") and the source line. The tracker wrapper stops them all,
// so the installer never sees one.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace tarvex::analytics {

class TxException : public std::runtime_error {
 public:
  TxException(const std::string& message, std::string file, std::string function, int line)
      : std::runtime_error(message), file_(std::move(file)), function_(std::move(function)), line_(line) {}

  const std::string& file() const noexcept { return file_; }
  const std::string& function() const noexcept { return function_; }
  int line() const noexcept { return line_; }

 private:
  std::string file_;
  std::string function_;
  int line_;
};

// Throws a TxException naming `function` and the caller's source position.
[[noreturn]] inline void ThrowTx(const std::string& message, const char* function,
                                 std::source_location where = std::source_location::current()) {
  throw TxException(message, where.file_name(), function, static_cast<int>(where.line()));
}

}  // namespace tarvex::analytics
