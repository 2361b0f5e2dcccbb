/*
 * Builds small strings for the folder-mode reader by literal "%s" substitution, splitting at a
 * delimiter, replacing characters that cannot be used in a path, cutting a path at its last
 * backslash and replacing every occurrence of a substring. FormatString and FormatWString share
 * one template that scans the format once, so narrow and wide text follow the same rules. The
 * split and replace helpers advance past each match, so text that has already been produced is
 * never scanned again.
 */
#include "FormatHelpers.h"

#include <stdexcept>

namespace {

// Shared body of the narrow and wide formatters.
template <typename Char>
std::basic_string<Char> formatLiteral(const std::basic_string<Char>& format,
                                      const std::vector<const std::basic_string<Char>*>& arguments) {
    std::basic_string<Char> result;
    result.reserve(format.size() + 16);
    // Index of the next argument to insert; a "%s" beyond the last argument inserts nothing, so
    // "%s of %s" with the single argument "A" gives "A of ".
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const Char c = format[i];
        // A "%" that is the last character has no kind after it and falls through to be copied as
        // written.
        if (c == Char('%') && i + 1 < format.size()) {
            const Char kind = format[i + 1];
            if (kind == Char('%')) {
                result += Char('%');
                ++i;
                continue;
            }
            if (kind == Char('s')) {
                if (next < arguments.size())
                    result += *arguments[next++];
                ++i;
                continue;
            }
        }
        result += c;
    }
    // Checked on the finished text, so "%s" with an empty argument throws, while "%%" alone gives
    // "%" and passes.
    if (result.empty())
        throw std::runtime_error("error - the length can't be 0 or minus!!");
    return result;
}

} // namespace

std::string FormatString(const std::string& format, const std::string& first) {
    return formatLiteral<char>(format, {&first});
}

std::string FormatString(const std::string& format, const std::string& first, const std::string& second) {
    return formatLiteral<char>(format, {&first, &second});
}

std::u16string FormatWString(const std::u16string& format, const std::u16string& argument) {
    return formatLiteral<char16_t>(format, {&argument});
}

std::vector<std::u16string> SplitWString(const std::u16string& text, const std::u16string& delimiter) {
    std::vector<std::u16string> fields;
    if (delimiter.empty())
        return {text};
    std::size_t from = 0;
    // The search resumes after the delimiter, so u"a|@||@|b" split at u"|@|" gives "a", "", "b".
    for (std::size_t at = text.find(delimiter); at != std::u16string::npos; at = text.find(delimiter, from)) {
        fields.push_back(text.substr(from, at - from));
        from = at + delimiter.size();
    }
    fields.push_back(text.substr(from));
    return fields;
}

std::u16string ReplaceInvalidPathChars(const std::u16string& text, char16_t replacement) {
    static const std::u16string invalid = u"\"*/:<>?|";
    std::u16string result = text;
    for (char16_t& c : result) {
        if (invalid.find(c) != std::u16string::npos)
            c = replacement;
    }
    return result;
}

std::pair<std::u16string, std::u16string> SplitPathAtLastBackslash(const std::u16string& path) {
    const std::size_t last = path.rfind(u'\\');
    if (last == std::u16string::npos)
        return {std::u16string(), path};
    // Substring from the backslash itself, so the leaf keeps its leading "\\": "A\\B\\C" gives
    // {"B", "\\C"}.
    std::u16string leaf = path.substr(last);
    if (last == 0)
        return {std::u16string(), leaf};
    const std::size_t before = path.rfind(u'\\', last - 1);
    const std::size_t parentStart = before == std::u16string::npos ? 0 : before + 1;
    return {path.substr(parentStart, last - parentStart), leaf};
}

std::string ReplaceAllString(const std::string& text, const std::string& search,
                             const std::string& replacement) {
    if (search.empty())
        return text;
    std::string result;
    std::size_t from = 0;
    // The search resumes after the whole match, so "aaa" with search "aa" and replacement "X"
    // gives "Xa".
    for (std::size_t at = text.find(search); at != std::string::npos; at = text.find(search, from)) {
        result.append(text, from, at - from);
        result += replacement;
        from = at + search.size();
    }
    result.append(text, from, std::string::npos);
    return result;
}
