#pragma once

#include <string>
#include <utility>
#include <vector>

// Small text helpers of the folder-mode reader. The formatters replace each "%s"
// of the format with the next argument, in order, and "%%" with "%"; an argument
// is inserted as it stands and never read as a format itself, so a folder name
// holding "%s" or "%d" stays literal. Any other "%" is kept as written.
// A result of length 0 throws std::runtime_error, as callers of these helpers
// have always relied on a non-empty result.
std::string FormatString(const std::string& format, const std::string& first);
std::string FormatString(const std::string& format, const std::string& first, const std::string& second);
std::u16string FormatWString(const std::u16string& format, const std::u16string& argument);

// Splits at every occurrence of the delimiter; empty fields are kept, so the
// empty text gives one empty field. An empty delimiter gives the whole text as
// its only field.
std::vector<std::u16string> SplitWString(const std::u16string& text, const std::u16string& delimiter);

// A copy in which each of  " * / : < > ? |  is replaced by the given character.
std::u16string ReplaceInvalidPathChars(const std::u16string& text, char16_t replacement);

// Without any "\" the leaf is the whole path and the parent is empty. Otherwise the
// leaf is the text from the last "\" (included) to the end, and the parent is the
// text between the "\" before it and the last one (or everything before the last
// "\" when there is no earlier one). Returns {parent, leaf}.
std::pair<std::u16string, std::u16string> SplitPathAtLastBackslash(const std::u16string& path);

// Replaces every occurrence of search from left to right; inserted text is not
// searched again. An empty search text leaves the text unchanged.
std::string ReplaceAllString(const std::string& text, const std::string& search,
                             const std::string& replacement);
