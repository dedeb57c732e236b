// An environment variable set for the life of an object.
#pragma once

#include <optional>
#include <string>

namespace tarvex_test {

// Sets `name` to `value` (or, with a null value, unsets it) and puts back the value it
// had, or its absence, at destruction. The environment is the process's: tests that use
// this must not run their threads against getenv meanwhile. Not copyable.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace tarvex_test
