#pragma once
// Conversions between the standard library's narrow strings and UTF-16 strings that throw on failure:
// std::runtime_error "Invalid UTF-8 sequence." for bytes that are not valid in the source encoding, and
// "Error in conversion." for text that the target cannot hold (a lone surrogate, a character outside the code
// page). The ANSI code page is UTF-8 here. Embedded NULs are converted like any other character.

#include <string>

std::u16string AnsiToWideString(const std::string& text);
std::u16string Utf8ToWideString(const std::string& text);
std::string WideToAnsiString(const std::u16string& text);
std::string WideToUtf8String(const std::u16string& text);
