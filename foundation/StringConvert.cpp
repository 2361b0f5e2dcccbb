/*
 * Wraps the CCharHelper codecs, which report a count of bad units rather than failing. Any nonzero
 * count turns into a std::runtime_error, so a result is never partly converted.
 */
#include "StringConvert.h"

#include "CharHelper.h"

#include <stdexcept>

std::u16string Utf8ToWideString(const std::string& text) {
    std::size_t invalid = 0;
    std::u16string wide = CCharHelper::DecodeUtf8(text, &invalid);
    // The whole result is discarded even if only one sequence was invalid.
    if (invalid)
        throw std::runtime_error("Invalid UTF-8 sequence.");
    return wide;
}

std::string WideToUtf8String(const std::u16string& text) {
    std::size_t invalid = 0;
    std::string bytes = CCharHelper::EncodeUtf8(text, &invalid);
    if (invalid)
        throw std::runtime_error("Error in conversion.");
    return bytes;
}

// The ANSI code page of this build is UTF-8 (see AnsiCodec).
std::u16string AnsiToWideString(const std::string& text) {
    return Utf8ToWideString(text);
}

std::string WideToAnsiString(const std::u16string& text) {
    return WideToUtf8String(text);
}
