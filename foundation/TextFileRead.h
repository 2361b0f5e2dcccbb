#pragma once
// Reads a text file line by line in the encoding told by its byte-order mark (none: ANSI in the code page).
//
// CR, LF and CR LF each end one line (LF CR ends two). A file that ends with a line end yields one more,
// empty, line; an empty file yields one empty line. UTF-8 is decoded strictly: a 4-byte sequence becomes a
// surrogate pair, the 3-byte halves of a pair (as older files hold them) are accepted unit by unit, and every
// byte that does not start a valid sequence becomes U+FFFD (LostBytes tells when that happened).

#include "TextFileBase.h"

#include <cstdio>
#include <string>
#include <vector>

class CTextFileRead : public CTextFileBase {
public:
    // A failed open leaves a reader whose reads all give false.
    explicit CTextFileRead(const QString& fileName);
    explicit CTextFileRead(const std::filesystem::path& fileName);
    ~CTextFileRead() override;

    bool IsOpen() const override { return m_file != nullptr; }
    bool Close() override;
    std::int64_t GetLength() const override;

    bool ReadTextLine(QString& line);
    bool ReadWideLine(std::u16string& line);
    // ANSI files give their bytes; the others are converted to the code page.
    bool ReadNarrowLine(std::string& line);
    // All remaining lines joined by the separator; false (and an empty text) when the file is not open or a
    // read failed before its end.
    bool ReadAllText(QString& text, const QString& separator = QStringLiteral("\r\n"));
    bool ReadAllNarrow(std::string& text, const std::string& separator = "\r\n");
    // True once a text read held bytes that the file's encoding (for ANSI files the code page) cannot
    // decode: U+FFFD stands in their place, so that text written back would lose them.
    bool LostBytes() const { return m_lostBytes; }

private:
    void open(const std::filesystem::path& fileName);
    void DetectEncoding();
    void Rewind();
    bool ReadByte(unsigned char& byte);
    bool PeekByte(unsigned char& byte);
    bool ReadCodeUnit(char16_t& unit);
    bool DecodeUtf8(char16_t& unit);
    // Reads one line of units (bytes for ANSI files) into units; false at the end of the file.
    bool ReadUnitsLine(std::u16string& units);
    // Joins the remaining lines that readLine gives; see ReadAllText.
    template <class Text, class ReadLine> bool ReadAll(Text& text, const Text& separator, ReadLine readLine);

    std::FILE* m_file = nullptr;
    std::vector<unsigned char> m_buffer;
    std::size_t m_bufferIndex = 0;
    std::size_t m_bufferCount = 0;
    bool m_hasPushedBack = false;
    char16_t m_pushedBack = 0;
    char16_t m_pendingLow = 0; // second unit of a 4-byte UTF-8 sequence
    bool m_firstLine = true;
    bool m_readFailed = false; // a read from the file failed (an I/O error, not its end)
    bool m_lostBytes = false;
};
