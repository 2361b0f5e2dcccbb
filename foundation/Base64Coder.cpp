/*
 * Keeps the last encoded and decoded forms side by side: each Encode or Decode overwrites both
 * buffers and both lengths, so the getters describe only the most recent call. Each buffer gets a
 * trailing 0 that its length does not count.
 */
#include "Base64Coder.h"

#include "AnsiCodec.h"
#include "B64.h"

#include <cstring>

void CBase64Coder::Encode(const char* text) {
    // A null text is handled as an empty one, which leaves both buffers holding only the trailing
    // 0.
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
    m_encoded.assign(text, text + length);
    m_encoded.push_back(0);
    m_encodedLength = length;

    // Room(length) bounds the decoded size, and the extra byte keeps space for the 0; the buffer
    // is shrunk to the real length once Finish reports where output ended.
    m_decoded.resize(B64Decoder::Room(length) + 1);
    B64Decoder decoder(B64Letters::HighBitToo);
    char* begin = reinterpret_cast<char*>(m_decoded.data());
    char* end = decoder.Finish(decoder.Feed(reinterpret_cast<const char*>(text), length, begin));
    m_decodedLength = unsigned(end - begin);
    m_decoded.resize(m_decodedLength + 1);
    m_decoded[m_decodedLength] = 0;
}

QString CBase64Coder::GetDecodedString() const {
    const auto* data = reinterpret_cast<const char*>(m_decoded.data());
    // strlen stops at the first 0, so decoded bytes containing a NUL give only the text before it.
    return AnsiCodec().toUnicode(QByteArray(data, qsizetype(std::strlen(data))));
}
