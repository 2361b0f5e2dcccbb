#pragma once
// Text conversions between UTF-16 (user interface strings) and UTF-8 (wire and file formats), and Base64 with
// line breaks for the bodies of stored messages.
//
// Bad input never fails a conversion: each invalid sequence becomes one "?".
//  - UTF-16 -> UTF-8: a high surrogate pairs only with a following low surrogate; a lone surrogate gives
//    "?" and consumes one unit.
//  - UTF-8 -> UTF-16: stray continuation bytes, overlong forms, truncated sequences and values above
//    U+10FFFF each give one "?". A surrogate pair written as two 3-byte halves is accepted and kept; a lone
//    half gives "?".

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class CCharHelper {
public:
    virtual ~CCharHelper() = default;

    static std::string WideToUtf8(std::u16string_view text);
    static std::string WideToUtf8(const QString& text);
    // Stops at the first NUL byte, as the text has always been read as a C string.
    static std::u16string Utf8ToWide(std::string_view bytes);
    static QString Utf8ToQString(std::string_view bytes);

    // Whole-input forms (NUL units and bytes are text); *invalid counts the bad sequences and lone
    // surrogates.
    static std::u16string DecodeUtf8(std::string_view bytes, std::size_t* invalid = nullptr);
    static std::string EncodeUtf8(std::u16string_view text, std::size_t* invalid = nullptr);

    // Converts the UTF-16 text up to its first NUL unit (or its end). With a null buffer returns the number
    // of UTF-8 bytes needed; otherwise writes whole code points only, adds a NUL when room is left and
    // returns the number of bytes written (without the NUL).
    static std::size_t Utf16ToUtf8Buffer(std::u16string_view text, char* buffer, std::size_t size);
    // With a null buffer returns the number of UTF-16 units the bytes decode to (up to the first NUL).
    // Otherwise writes at most capacity units (never half a pair), a NUL when a NUL byte ended the text and
    // room is left, and returns the number of input bytes consumed.
    static std::size_t Utf8ToUtf16Buffer(char16_t* buffer, std::size_t capacity, std::string_view bytes);

    // Base64 with a CR LF after every 72 characters; the text never ends with a line break. Empty input gives
    // an empty text.
    static std::string Base64Encode(const void* data, std::size_t length);
    static std::string Base64Encode(std::string_view bytes) {
        return Base64Encode(bytes.data(), bytes.size());
    }
    // Forgiving decoder (see B64DecodeString): an empty text gives no result.
    static std::optional<std::string> Base64Decode(std::string_view text);
};
