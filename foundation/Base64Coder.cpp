#include "Base64Coder.h"

#include "AnsiCodec.h"
#include "B64.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr unsigned char kIgnored = 254;
constexpr unsigned char kPad = 255;

struct Table {
    std::array<unsigned char, 256> values{};
    constexpr Table() {
        for (auto& v : values)
            v = kIgnored;
        for (int i = 0; i < 64; ++i) {
            const auto c = static_cast<unsigned char>(kB64Alphabet[i]);
            values[c] = values[c | 0x80] = static_cast<unsigned char>(i);
        }
        values['='] = values['=' | 0x80] = kPad;
    }
};
constexpr Table kTable;

} // namespace

void CBase64Coder::Encode(const char* text) {
    Encode(reinterpret_cast<const unsigned char*>(text ? text : ""), unsigned(text ? std::strlen(text) : 0));
}

void CBase64Coder::Encode(const unsigned char* data, unsigned length) {
    m_decoded.assign(data, data + length);
    m_decoded.push_back(0);
    m_decodedLength = length;
    const std::string text = B64EncodeBytes(data, length, 0);
    m_encoded.assign(text.begin(), text.end());
    m_encoded.push_back(0);
    m_encodedLength = unsigned(text.size());
}

void CBase64Coder::Decode(const char* text) {
    Decode(reinterpret_cast<const unsigned char*>(text ? text : ""), unsigned(text ? std::strlen(text) : 0));
}

void CBase64Coder::Decode(const unsigned char* text, unsigned length) {
    // Keep the alphabet and padding characters only.
    m_encoded.clear();
    m_encoded.reserve(length + 1);
    for (unsigned i = 0; i < length; ++i)
        if (kTable.values[text[i]] != kIgnored)
            m_encoded.push_back(text[i]);
    m_encodedLength = unsigned(m_encoded.size());
    m_encoded.push_back(0);

    m_decoded.assign(m_encodedLength / 4 * 3 + 3, 0);
    unsigned out = 0;
    for (unsigned start = 0; start < m_encodedLength; start += 4) {
        const unsigned count = std::min(4u, m_encodedLength - start);
        unsigned values[4] = {0, 0, 0, 0};
        unsigned valid = 0; // alphabet characters before the first padding character
        for (unsigned k = 0; k < count; ++k) {
            const unsigned v = kTable.values[m_encoded[start + k]];
            if (v == kPad)
                break;
            values[k] = v;
            ++valid;
        }
        const unsigned v = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
        const unsigned char bytes[3] = {static_cast<unsigned char>(v >> 16),
                                        static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
        const unsigned produced = valid == 4 ? 3 : (valid >= 2 ? valid - 1 : 0);
        std::memcpy(m_decoded.data() + out, bytes, produced);
        out += produced;
    }
    m_decodedLength = out;
    m_decoded.resize(out + 1);
    m_decoded[out] = 0;
}

QString CBase64Coder::GetDecodedString() const {
    const auto* data = reinterpret_cast<const char*>(m_decoded.data());
    return AnsiCodec().toUnicode(QByteArray(data, qsizetype(std::strlen(data))));
}
