// Library search-path hardening: the stand-in for taking the current directory out
// of the DLL search path.
//
// On this system the current directory enters the dynamic loader's search through
// LD_LIBRARY_PATH: an empty entry, or any entry that does not start with "/", is
// looked up relative to the current directory of the process that loads. Removing
// those entries keeps libraries of the programs we start from being loaded from
// wherever their current directory happens to be.
//
// The loader of the running process read the variable when the process started, so
// hardening protects the child processes started afterwards (the package, the old
// uninstaller, the product) rather than this process's own later dlopen calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The value LD_LIBRARY_PATH should have instead of `value`: its entries that start
// with "/", in their order, joined with ":". Entries are separated by ":" or ";", as
// the loader reads them. Empty and relative entries are dropped, and so are entries
// that start with a loader token such as "$ORIGIN", whose meaning depends on the
// program that reads them. Nothing (std::nullopt) when no entry is left, which means
// the variable is to be unset.
std::optional<std::string> CleanLibrarySearchPath(std::string_view value);

// Applies CleanLibrarySearchPath to the process environment: rewrites LD_LIBRARY_PATH,
// or unsets it when nothing is left; does nothing when it is not set. Changes the
// environment, so call it at start-up before other threads exist (setenv and getenv
// are not safe against each other across threads).
void HardenLibrarySearchPath();

}  // namespace platform
