/*
 * Decodes Base64 through one template shared by QString and QByteArray input, each supplying a
 * charAt that maps a position to a byte value or -1. Encodes through B64EncodeBytes, then appends
 * the "=" end mark when the data fills its last group. The 256-entry table is built at compile
 * time and maps alphabet letters to 0..63, whitespace to kSkip and every other byte to kInvalid.
 */
#include "Base64Coding.h"

#include "B64.h"

#include <array>

namespace {

// Both markers lie above 63, so they never clash with a letter's value.
constexpr unsigned char kSkip = 254;
constexpr unsigned char kInvalid = 255;

struct Table {
    std::array<unsigned char, 256> values{};
    constexpr Table() {
        for (auto& v : values)
            v = kInvalid;
        for (int i = 0; i < 64; ++i)
            values[static_cast<unsigned char>(kB64Alphabet[i])] = static_cast<unsigned char>(i);
        values['\t'] = values['\n'] = values['\r'] = values[' '] = kSkip;
    }
};
constexpr Table kTable;

// Decodes characters given by charAt(i) (-1 for characters that cannot be Base64).
template <typename CharAt> bool decode(qsizetype length, CharAt charAt, QByteArray& destination) {
    destination.clear();
    // Every four letters give at most three bytes; the extra three cover a short final group.
    destination.reserve(length / 4 * 3 + 3);
    unsigned group[4] = {0, 0, 0, 0};
    qsizetype i = 0;
    for (;;) {
        int count = 0;
        while (count < 4) {
            if (i == length) {
                if (count == 0)
                    return false; // no end mark: the bytes decoded so far are kept
                destination.clear();
                return false;
            }
            const int c = charAt(i++);
            if (c == '=') {
                // "=" ends the text; the letters already in the group carry count*6 bits: with 2
                // letters, 12 bits give one byte, and with 3 letters, 18 bits give two bytes,
                // while 0 or 1 letters add nothing.
                const unsigned v =
                    (group[0] << 18) | (count > 1 ? group[1] << 12 : 0) | (count > 2 ? group[2] << 6 : 0);
                if (count >= 2)
                    destination.append(char(v >> 16));
                if (count == 3)
                    destination.append(char(v >> 8));
                return true;
            }
            // Characters above U+00FF arrive as -1 and are rejected like any byte outside the
            // alphabet.
            const unsigned value = c < 0 ? kInvalid : kTable.values[c];
            if (value == kSkip)
                continue;
            if (value == kInvalid) {
                destination.clear();
                return false;
            }
            group[count++] = value;
        }
        // Example: "TWFu" gives 19, 22, 5 and 46, which combine to 0x4D616E, the bytes "Man".
        const unsigned v = (group[0] << 18) | (group[1] << 12) | (group[2] << 6) | group[3];
        const char bytes[3] = {char(v >> 16), char(v >> 8), char(v)};
        destination.append(bytes, 3);
    }
}

} // namespace

bool CBase64Coding::Decode(const QString& source, QByteArray& destination) const {
    const QChar* data = source.constData();
    return decode(
        source.size(), [data](qsizetype i) { return data[i].unicode() > 0xFF ? -1 : int(data[i].unicode()); },
        destination);
}

bool CBase64Coding::Decode(const QByteArray& source, QByteArray& destination) const {
    const char* data = source.constData();
    return decode(
        source.size(), [data](qsizetype i) { return int(static_cast<unsigned char>(data[i])); }, destination);
}

void CBase64Coding::Encode(const QByteArray& source, QString& destination) const {
    std::string text = B64EncodeBytes(source.constData(), std::size_t(source.size()), kB64LineLength);
    // Only a length that is a multiple of 3, including 0, leaves the encoder output without
    // padding, so the mark is added; empty input gives just "=".
    if (source.size() % 3 == 0) {
        // The end mark; it starts a new line when the last group completed one.
        const std::size_t characters = std::size_t(source.size()) / 3 * 4;
        // Example: 54 bytes give 72 characters, a full line, so the "=" goes on a new line;
        // characters > 0 keeps empty input from starting with CR LF.
        if (characters > 0 && characters % kB64LineLength == 0)
            text += "\r\n";
        text += '=';
    }
    destination = QString::fromLatin1(text.data(), qsizetype(text.size()));
}

void CBase64Coding::Encode(const QByteArray& source, QByteArray& destination) const {
    std::string text = B64EncodeBytes(source.constData(), std::size_t(source.size()), 0);
    if (source.size() % 3 == 0)
        text += '=';
    destination = QByteArray::fromStdString(text);
}
