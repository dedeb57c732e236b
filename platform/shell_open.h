// ShellOpen: the stand-in for ShellExecuteW with the verb "open".
//
// What is opened depends on the target:
//  - A path (anything without a URL scheme such as "http:") that names an
//    existing regular file with execute permission is started directly as a
//    program. Its arguments are `parameters`, cut by the Windows rules
//    (SplitWindowsArguments in platform/command_line.h); argv[0] is the target's
//    absolute path. The working folder is `working_folder`, or the target's own
//    folder when that is empty.
//  - Anything else, such as an http address or a document, is handed to
//    `xdg-open` found on PATH (empty and relative PATH entries are skipped, so the
//    current folder is never searched), with `parameters` ignored as Windows
//    ignores them for documents. It runs in `working_folder`, or in the caller's
//    current folder when that is empty.
//  - A path that names nothing fails at once, like ERROR_FILE_NOT_FOUND.
// A relative target path is taken relative to the caller's current folder.
//
// The program is detached from the caller, as a program opened from Explorer is:
// it runs in a session of its own, its standard streams are /dev/null, it
// inherits no other descriptor, its signal dispositions and mask are the
// defaults, and it is never our child (it is started by a short-lived
// intermediate process that is reaped at once), so it can neither become our
// zombie nor be stopped with us. The caller's environment is passed on.
//
// Returns true once the program is running (its exec succeeded). Returns false
// when the target is missing, when no xdg-open is on PATH for a target that needs
// it, or when the program cannot be started: fork fails, the working folder is
// missing, or the exec fails (the failure is reported back before the call
// returns). Whether xdg-open then finds an application for the target is not
// known to the caller. Strings are UTF-8; a string with a NUL character fails.
//
// Any thread may call. It reads PATH, so it must not overlap a setenv() on
// another thread.
#pragma once

#include <string_view>

namespace platform {

bool ShellOpen(std::string_view target, std::string_view parameters = {}, std::string_view working_folder = {});

}  // namespace platform
