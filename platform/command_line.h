// Splitting a Windows command line into arguments, by the CommandLineToArgvW rules.
//
// A package is bound to the single command-line string that it is given, so the
// string is cut into argv exactly as a Windows program would cut it:
//
//  - The first argument (the program name) is special. When the line starts with a
//    double quote, the name runs to the next double quote (both quotes dropped);
//    otherwise it runs to the first blank or tab. Backslashes are plain characters
//    in it. A line that starts with a blank therefore has an empty program name,
//    as on Windows. Characters right after a closing quote start the next argument.
//  - Every other argument: blanks and tabs outside quotes separate arguments.
//    2n backslashes followed by a double quote give n backslashes, and the quote
//    opens or closes a quoted region; 2n+1 backslashes followed by a double quote
//    give n backslashes and a literal quote. Backslashes not followed by a quote
//    are literal. Inside a quoted region two double quotes in a row give one
//    literal quote and the region stays open (the post-2008 runtime rule). A pair
//    of quotes with nothing between them is an empty argument. An unterminated
//    quoted region runs to the end of the line.
//  - An empty line gives no arguments at all.
//
// All functions are pure and may be called from any thread. The narrow overloads
// work on UTF-8 bytes: every character the rules look at is ASCII, and no byte of
// a multi-byte UTF-8 sequence equals one, so the bytes of other characters pass
// through untouched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The whole command line: program name first, then its arguments.
std::vector<std::wstring> SplitWindowsCommandLine(std::wstring_view command_line);
std::vector<std::string> SplitWindowsCommandLine(std::string_view utf8_command_line);

// A parameter string with no program name in front (as ShellExecute takes it):
// every token follows the rules of the arguments after the program name.
std::vector<std::wstring> SplitWindowsArguments(std::wstring_view parameters);
std::vector<std::string> SplitWindowsArguments(std::string_view utf8_parameters);

}  // namespace platform
