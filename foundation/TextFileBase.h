#pragma once
// Common state of the text file reader and writer: encoding, code page of ANSI text and conversions, default
// character for characters that the code page cannot hold.

#include "TextEncoding.h"

#include <QString>

#include <cstdint>
#include <filesystem>

class CTextFileBase {
public:
    virtual ~CTextFileBase() = default;
    CTextFileBase(const CTextFileBase&) = delete;
    CTextFileBase& operator=(const CTextFileBase&) = delete;

    virtual bool IsOpen() const = 0;
    bool IsEof() const { return m_eof; }
    // Ends the use of the file; false when something went wrong (for a writer: the file is not complete on
    // disk).
    virtual bool Close() = 0;
    // Length of the file in bytes, or -1 when it is not open.
    virtual std::int64_t GetLength() const = 0;

    TextEncoding GetEncoding() const { return m_encoding; }
    // Code page of ANSI text and of conversions to and from narrow text; 0 is the ANSI code page (UTF-8
    // here).
    int GetCodePage() const { return m_codePage; }
    void SetCodePage(int codePage) { m_codePage = codePage; }
    // 0 means '?'.
    void SetDefaultChar(char c) { m_defaultChar = c; }
    bool UsedDefaultChar() const { return m_usedDefaultChar; }
    void ResetUsedDefaultChar() { m_usedDefaultChar = false; }

protected:
    explicit CTextFileBase(TextEncoding encoding) : m_encoding(encoding) {}

    TextEncoding m_encoding;
    int m_codePage = 0;
    char m_defaultChar = 0;
    bool m_usedDefaultChar = false;
    bool m_eof = false;
};
