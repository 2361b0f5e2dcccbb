#pragma once
// Splits a narrow text at every character that occurs in delimiters. Plain C++ (no Qt), header only, so that
// code without Qt can use it.
//
// An empty text gives no parts. Otherwise each part is the text between two delimiter characters (empty when
// they are adjacent), and the part after the last one is always added (empty when the text ends with a
// delimiter).

#include <string>
#include <string_view>
#include <vector>

inline std::vector<std::string> SplitByAnyOf(std::string_view text, std::string_view delimiters) {
    std::vector<std::string> parts;
    if (text.empty())
        return parts;
    std::size_t start = 0;
    for (std::size_t at = text.find_first_of(delimiters); at != std::string_view::npos;
         at = text.find_first_of(delimiters, start)) {
        parts.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.emplace_back(text.substr(start));
    return parts;
}
