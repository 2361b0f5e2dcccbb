#pragma once
// Writes a text file in one of four encodings, starting with its byte-order mark.
//
// A new or replaced file is written whole or not at all: the text goes to a temporary file beside the target,
// and Close renames it over the target only when every write succeeded. In append mode the piece written by
// one writer (its byte-order mark included, so a file appended by k writers holds k marks) reaches the file
// at Close whole or not at all: a failed write cuts the file back to its size before, and a piece with text
// that could not be converted is not written. Nothing is added to the text: line ends are written only where
// the text holds them. The destructor closes the file, except when an exception thrown after the writer was
// made unwinds the stack: the unfinished text is then dropped and the file stays as it was.
//
// UTF-8 output is real UTF-8: a surrogate pair becomes one 4-byte sequence (also when its halves come in two
// writes); a lone surrogate becomes "?".

#include "TextFileBase.h"

#include <memory>
#include <string>
#include <string_view>

class AtomicFile;

class CTextFileWrite : public CTextFileBase {
public:
    enum class Mode {
        Replace,   // create the file or replace it at Close
        Append,    // add to the end of the file (created when missing)
        CreateNew, // create the file at Close; fails when the name is taken by then
    };

    // A failed open is not reported here: IsOpen() is false and Close() returns false.
    CTextFileWrite(const QString& fileName, TextEncoding encoding, bool append = false);
    CTextFileWrite(const std::filesystem::path& fileName, TextEncoding encoding, Mode mode);
    ~CTextFileWrite() override;

    bool IsOpen() const override;
    // Writes the remaining text; true only when the whole text is on disk.
    bool Close() override;
    // errno of the failure that keeps the text from the file (EILSEQ: text that could not be converted);
    // 0 when there was none.
    int GetErrno() const { return m_errno; }
    std::int64_t GetLength() const override;

    CTextFileWrite& operator<<(const QString& text);
    CTextFileWrite& operator<<(std::u16string_view text);
    CTextFileWrite& operator<<(const char16_t* text) { return *this << std::u16string_view(text); }
    CTextFileWrite& operator<<(char16_t unit);
    // Narrow text in the code page (GetCodePage()).
    CTextFileWrite& operator<<(std::string_view text);
    CTextFileWrite& operator<<(const char* text) { return *this << std::string_view(text); }
    CTextFileWrite& operator<<(char c) { return *this << std::string_view(&c, 1); }

    // CR LF in the file's encoding.
    void WriteEndl();

private:
    void open(const std::filesystem::path& fileName, Mode mode);
    void WriteBom();
    void WriteWide(std::u16string_view text);
    void WriteNarrow(std::string_view text);
    void WriteUtf8(std::u16string_view text);
    void WriteUtf16(std::u16string_view text);
    void Flush();
    void Discard();
    void Fail(int error);

    Mode m_mode = Mode::Replace;
    std::unique_ptr<AtomicFile> m_atomic; // Replace and CreateNew
    int m_appendFd = -1;                  // Append
    bool m_created = false;               // Append: this writer made the file
    std::filesystem::path m_folder;       // Append: the file's folder
    std::string m_buffer;
    std::int64_t m_written = 0;
    char16_t m_pendingHigh = 0;
    bool m_failed = false;
    int m_errno = 0;
    int m_exceptionsAtOpen = 0;
};
