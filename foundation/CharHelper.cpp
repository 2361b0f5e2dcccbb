/*
 * Converts between UTF-8 and UTF-16 through two walkers that turn input into code points, replace
 * each bad sequence with '?', and hand the results to a sink lambda. The public conversions differ
 * only in their sink: how it writes, whether it checks room, and when it stops. A sink that
 * returns false ends the walk early, and the buffer forms use this to stop when space runs out or
 * at a NUL. putUtf8 and appendUtf16 encode code points back out, and the Base64 calls pass
 * straight through to B64.
 */
#include "CharHelper.h"

#include "B64.h"

namespace {

// Lies above any code point, surrogates included, so it is never mistaken for a decoded value.
constexpr char32_t kBad = 0xFFFFFFFF;
constexpr char16_t kQuestion = u'?';

bool isHigh(char32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLow(char32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Decodes one UTF-8 sequence at p. Returns the bytes consumed (at least 1) and the code point in cp, or kBad
// for an invalid sequence. Surrogate values come back as they are; the caller pairs them.
std::size_t decodeSequence(const unsigned char* p, const unsigned char* end, char32_t& cp) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    int follow;
    char32_t value;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        // minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so it gives
        // kBad while both bytes count as consumed.
        follow = 1, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        follow = 2, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        follow = 3, value = lead & 0x07, minimum = 0x10000;
    } else {
        cp = kBad; // stray continuation byte or F8..FF
        return 1;
    }
    std::size_t used = 1;
    for (int i = 0; i < follow; ++i, ++used) {
        // Example: with E2 82 41 the loop stops at used 2, so 41 is decoded next as 'A'.
        if (p + used >= end || (p[used] & 0xC0) != 0x80) {
            cp = kBad; // truncated: the byte that is not a continuation is not consumed
            return used;
        }
        value = (value << 6) | (p[used] & 0x3F);
    }
    // Example: F4 90 80 80 builds 0x110000, which is above the limit, so it gives kBad after
    // consuming all four bytes.
    cp = (value < minimum || value > 0x10FFFF) ? kBad : value;
    return used;
}

// Walks the bytes and calls sink(codePoint, bytesConsumed) for each decoded code point, with '?' for every
// invalid sequence and for lone surrogate halves. Stops after a NUL when stopAtNul.
template <typename Sink>
void walkUtf8(std::string_view bytes, bool stopAtNul, Sink&& sink, std::size_t* invalid = nullptr) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        char32_t cp;
        std::size_t used = decodeSequence(p, end, cp);
        // A high half pairs only when the very next sequence is a low half: ED A0 BD then ED B8 80
        // give D83D and DE00, which make 0x1F600. Otherwise only the high half's bytes are
        // consumed and the next sequence is read again.
        if (isHigh(cp)) {
            char32_t low = kBad;
            // At the end of input lowUsed is 0 and low stays kBad, so the high half becomes '?'.
            const std::size_t lowUsed = p + used < end ? decodeSequence(p + used, end, low) : 0;
            if (isLow(low)) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                used += lowUsed;
            } else {
                cp = kBad;
            }
        } else if (isLow(cp)) {
            cp = kBad;
        }
        if (cp == kBad) {
            if (invalid)
                ++*invalid;
            cp = kQuestion;
        }
        if (!sink(cp, used))
            return;
        p += used;
        // The NUL is passed to the sink before the walk stops, so a sink can count its bytes as
        // consumed.
        if (cp == 0 && stopAtNul)
            return;
    }
}

// Walks UTF-16 units (up to the first NUL when stopAtNul) and calls sink(codePoint) with '?' for lone
// surrogates.
template <typename Sink>
void walkUtf16(std::u16string_view text, bool stopAtNul, Sink&& sink, std::size_t* invalid = nullptr) {
    for (std::size_t i = 0; i < text.size() && (text[i] != 0 || !stopAtNul);) {
        char32_t cp = text[i++];
        if (isHigh(cp) && i < text.size() && isLow(text[i])) {
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i++] - 0xDC00);
        } else if (isHigh(cp) || isLow(cp)) {
            cp = kQuestion;
            if (invalid)
                ++*invalid;
        }
        if (!sink(cp))
            return;
    }
}

std::size_t utf8Length(char32_t cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

char* putUtf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        *out++ = char(cp);
    } else if (cp < 0x800) {
        *out++ = char(0xC0 | (cp >> 6));
        *out++ = char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = char(0xE0 | (cp >> 12));
        *out++ = char(0x80 | ((cp >> 6) & 0x3F));
        *out++ = char(0x80 | (cp & 0x3F));
    } else {
        *out++ = char(0xF0 | (cp >> 18));
        *out++ = char(0x80 | ((cp >> 12) & 0x3F));
        *out++ = char(0x80 | ((cp >> 6) & 0x3F));
        *out++ = char(0x80 | (cp & 0x3F));
    }
    return out;
}

template <typename String> void appendUtf16(char32_t cp, String& out) {
    if (cp < 0x10000) {
        out.push_back(char16_t(cp));
    } else {
        out.push_back(char16_t(0xD800 | ((cp - 0x10000) >> 10)));
        // The low 10 bits of cp equal those of cp - 0x10000; for 0x1F600 this gives D83D and DE00.
        out.push_back(char16_t(0xDC00 | (cp & 0x3FF)));
    }
}

std::u16string_view view(const QString& text) {
    // QString stores UTF-16, so its units are viewed without copying; the view is valid only while
    // text is alive and unchanged.
    return {reinterpret_cast<const char16_t*>(text.constData()), std::size_t(text.size())};
}

} // namespace

std::size_t CCharHelper::Utf16ToUtf8Buffer(std::u16string_view text, char* buffer, std::size_t size) {
    std::size_t written = 0;
    // With a null buffer every code point is counted; with a buffer the sink stops before a code
    // point that does not fit, so the output never ends inside a sequence.
    walkUtf16(text, true, [&](char32_t cp) {
        const std::size_t need = utf8Length(cp);
        if (buffer) {
            if (size - written < need)
                return false;
            putUtf8(cp, buffer + written);
        }
        written += need;
        return true;
    });
    // The terminator is written only when a byte is left over; an exactly filled buffer, or a size
    // of 0, gets none.
    if (buffer && written < size)
        buffer[written] = '\0';
    return written;
}

std::size_t CCharHelper::Utf8ToUtf16Buffer(char16_t* buffer, std::size_t capacity, std::string_view bytes) {
    std::size_t units = 0;
    std::size_t consumed = 0;
    walkUtf8(bytes, true, [&](char32_t cp, std::size_t used) {
        // The sink itself stops at the NUL so that it can add the NUL's byte to consumed and write
        // the terminator.
        if (cp == 0) {
            if (buffer && units < capacity)
                buffer[units] = 0;
            consumed += used;
            return false;
        }
        // Code points from 0x10000 need a surrogate pair; checking room first keeps the two units
        // together.
        const std::size_t need = cp < 0x10000 ? 1 : 2;
        if (buffer) {
            if (capacity - units < need)
                return false;
            if (need == 1) {
                buffer[units] = char16_t(cp);
            } else {
                buffer[units] = char16_t(0xD800 | ((cp - 0x10000) >> 10));
                buffer[units + 1] = char16_t(0xDC00 | (cp & 0x3FF));
            }
        }
        units += need;
        consumed += used;
        return true;
    });
    // In the writing form the count covers only code points actually written, so
    // bytes.substr(consumed) is the input still left.
    return buffer ? consumed : units;
}

std::string CCharHelper::EncodeUtf8(std::u16string_view text, std::size_t* invalid) {
    std::string out;
    out.reserve(text.size());
    walkUtf16(
        text, false,
        [&](char32_t cp) {
            char bytes[4];
            out.append(bytes, putUtf8(cp, bytes));
            return true;
        },
        invalid);
    return out;
}

std::string CCharHelper::WideToUtf8(std::u16string_view text) {
    // find gives npos when there is no NUL, and substr(0, npos) keeps the whole text.
    return EncodeUtf8(text.substr(0, text.find(u'\0')));
}

std::string CCharHelper::WideToUtf8(const QString& text) {
    return WideToUtf8(view(text));
}

std::u16string CCharHelper::DecodeUtf8(std::string_view bytes, std::size_t* invalid) {
    std::u16string out;
    out.reserve(bytes.size());
    walkUtf8(
        bytes, false,
        [&](char32_t cp, std::size_t) {
            appendUtf16(cp, out);
            return true;
        },
        invalid);
    return out;
}

std::u16string CCharHelper::Utf8ToWide(std::string_view bytes) {
    return DecodeUtf8(bytes.substr(0, bytes.find('\0')));
}

QString CCharHelper::Utf8ToQString(std::string_view bytes) {
    const std::u16string wide = Utf8ToWide(bytes);
    return QString(reinterpret_cast<const QChar*>(wide.data()), qsizetype(wide.size()));
}

std::string CCharHelper::Base64Encode(const void* data, std::size_t length) {
    return B64EncodeBytes(data, length, kB64LineLength);
}

std::optional<std::string> CCharHelper::Base64Decode(std::string_view text) {
    return B64DecodeString(text);
}
