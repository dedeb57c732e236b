// Code-page conversions between wide text and narrow (multi-byte) text.
//
// This stands in for the Windows code-page services. A code page is a number:
//   kCodePageAnsi (0)    the codeset of the process locale, as nl_langinfo(CODESET)
//                        reports it at the time of the call, so it follows setlocale()
//                        (the program calls setlocale(LC_ALL, "") at start; UTF-8 on
//                        Debian; "ANSI_X3.4-1968", i.e. ASCII, under the C locale);
//   kCodePageUtf8 (65001) UTF-8;
//   any other number n   the iconv charset "CPn" (936 is GBK, 1252 Western European).
//
// Wide text is std::wstring, which holds UTF-32 code points on this platform.
//
// Failure: every function except MultiByteToWideLenient returns an empty result when
// the conversion cannot be done whole: an unknown code page, input that is not valid
// in its encoding (including a sequence cut off at the end), or a character that the
// target encoding cannot represent. Nothing is replaced or dropped silently, so an
// empty result from non-empty input always means failure. Empty input gives empty
// output.
//
// Threads: every function is reentrant and may be called from any thread; each call
// opens and closes its own iconv descriptor. Code page 0 reads the locale of the
// calling thread, so it must not race with setlocale() on another thread (a rule
// of setlocale itself).
#pragma once

#include <string>
#include <string_view>

namespace platform {

inline constexpr unsigned kCodePageAnsi = 0;
inline constexpr unsigned kCodePageUtf8 = 65001;

// Wide text to narrow text in `code_page`.
std::string WideToMultiByte(std::wstring_view text, unsigned code_page);

// Narrow text in `code_page` to wide text.
std::wstring MultiByteToWide(std::string_view text, unsigned code_page);

// Narrow text in `code_page` to wide text as the Windows service decodes without its
// strict flag, for text that must be read whatever it holds (program output, server
// texts): a byte that starts no valid character, or a character cut off at the end,
// becomes one U+FFFD and decoding goes on with the next byte, so one bad character
// never hides the rest. An unknown code page decodes as kCodePageAnsi (ASCII when the
// locale names no codeset). Empty only for empty input, or when not even the ANSI
// code page can be opened. A stateful code page (1258) gives up the character it
// holds back at the end of `text`, so each call decodes a whole chunk.
std::wstring MultiByteToWideLenient(std::string_view text, unsigned code_page);

// True when this system can decode `code_page`.
bool IsKnownCodePage(unsigned code_page);

// Shorthands for code page 65001.
std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);

// UTF-16 in native byte order, with surrogate pairs for code points above U+FFFF,
// as Windows keeps its strings. A wide string holding a lone surrogate or a value
// above U+10FFFF, or UTF-16 holding an unpaired surrogate, fails (empty result).
std::u16string WideToUtf16(std::wstring_view text);
std::wstring Utf16ToWide(std::u16string_view text);

}  // namespace platform
