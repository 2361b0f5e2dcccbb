#pragma once
// Base64 over two growable buffers, for decoding and encoding whole texts held in memory. Both buffers are
// kept NUL-terminated, so decoded text can be read as a C string.
//
// Encoding pads the final group with "=" and breaks no lines. Decoding is that of B64Decoder (B64.h) with
// letters that have bit 7 set read as the letters; the encoded buffer then holds the text as given.

#include <QString>

#include <cstdint>
#include <vector>

class CBase64Coder {
public:
    virtual ~CBase64Coder() = default;

    void Encode(const char* text);
    void Encode(const unsigned char* data, unsigned length);
    void Decode(const char* text);
    void Decode(const unsigned char* text, unsigned length);

    const unsigned char* GetDecoded() const { return m_decoded.data(); }
    const char* GetEncoded() const { return reinterpret_cast<const char*>(m_encoded.data()); }
    unsigned GetDecodedLength() const { return m_decodedLength; }
    unsigned GetEncodedLength() const { return m_encodedLength; }
    // The decoded bytes up to the first NUL, read in the ANSI code page.
    QString GetDecodedString() const;

private:
    std::vector<unsigned char> m_decoded{0};
    std::vector<unsigned char> m_encoded{0};
    unsigned m_decodedLength = 0;
    unsigned m_encodedLength = 0;
};
