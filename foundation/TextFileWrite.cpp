/*
 * Encodes text into one in-memory byte buffer and hands it to one of two sinks chosen at open: an
 * AtomicFile for Replace and CreateNew, or a descriptor from OpenForAppend for Append. Each
 * operator<< goes through WriteWide or WriteNarrow, which encode into m_buffer. Outside append
 * mode, Flush passes the buffer to the temporary file once it reaches kFlushSize; in append mode
 * the whole piece waits in memory for Close. Fail marks the writer failed and keeps the first
 * errno; later writes still run, but Close then neither commits nor appends. The destructor ends
 * with Close, or with Discard while an exception unwinds.
 */
#include "TextFileWrite.h"

#include "AnsiCodec.h"
#include "AppendWhole.h"
#include "AtomicFile.h"
#include "CharHelper.h"
#include "PlatformPaths.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Bytes gathered before they go to the temporary file of a new or replaced file.
constexpr std::size_t kFlushSize = 64 * 1024;

// High surrogates are D800 to DBFF; U+1F600 is stored as D83D DE00, and D83D is the high half.
bool isHigh(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}

} // namespace

CTextFileWrite::CTextFileWrite(const QString& fileName, TextEncoding encoding, bool append)
    : CTextFileBase(encoding) {
    // The bool picks only Append or Replace; CreateNew is reachable only through the path
    // constructor.
    open(PlatformPaths::ToFs(fileName), append ? Mode::Append : Mode::Replace);
}

CTextFileWrite::CTextFileWrite(const std::filesystem::path& fileName, TextEncoding encoding, Mode mode)
    : CTextFileBase(encoding) {
    open(fileName, mode);
}

CTextFileWrite::~CTextFileWrite() {
    try {
        // Unwinding an exception means the text was cut short: never put a piece of it on disk.
        if (std::uncaught_exceptions() > m_exceptionsAtOpen)
            Discard();
        else
            Close();
    } catch (...) {
        // Nothing may leave a destructor; an unfinished file is removed or left as it was.
    }
}

void CTextFileWrite::open(const std::filesystem::path& fileName, Mode mode) {
    m_mode = mode;
    m_exceptionsAtOpen = std::uncaught_exceptions();
    if (mode == Mode::Append) {
        m_appendFd = OpenForAppend(fileName.c_str(), m_created);
        // A failed open leaves m_appendFd negative, so IsOpen is false and every write returns at
        // once.
        if (m_appendFd < 0)
            m_errno = errno;
        // Kept for SyncFolder at Close.
        m_folder = fileName.parent_path();
    } else {
        m_atomic = std::make_unique<AtomicFile>(fileName);
        if (!m_atomic->open()) {
            m_errno = m_atomic->error();
            // Dropping the AtomicFile is what makes IsOpen false after a failed open.
            m_atomic.reset();
        }
    }
    // Does nothing when the open failed; the mark is only buffered here, and in append mode it
    // becomes part of the piece.
    WriteBom();
}

bool CTextFileWrite::IsOpen() const {
    return m_atomic || m_appendFd >= 0;
}

std::int64_t CTextFileWrite::GetLength() const {
    if (!IsOpen())
        return -1;
    std::int64_t existing = 0;
    struct stat info {};
    // Append counts the bytes the file already holds, Replace does not since its target is
    // replaced; appending 6 buffered bytes to a 100-byte file gives 106.
    if (m_mode == Mode::Append && ::fstat(m_appendFd, &info) == 0)
        existing = info.st_size;
    return existing + m_written + std::int64_t(m_buffer.size());
}

void CTextFileWrite::WriteBom() {
    if (!IsOpen())
        return;
    switch (m_encoding) {
    case TextEncoding::Utf16BigEndian:
    case TextEncoding::Utf16LittleEndian:
        // The unit FEFF through WriteUtf16 gives FE FF in big-endian and FF FE in little-endian
        // files.
        WriteUtf16(u"\uFEFF");
        break;
    case TextEncoding::Utf8:
        m_buffer += "\xEF\xBB\xBF";
        break;
    case TextEncoding::Ansi:
        break;
    }
}

CTextFileWrite& CTextFileWrite::operator<<(const QString& text) {
    // A QChar is one UTF-16 unit, so the string's storage is viewed as char16_t without a copy.
    WriteWide(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.constData()), std::size_t(text.size())));
    return *this;
}

CTextFileWrite& CTextFileWrite::operator<<(std::u16string_view text) {
    WriteWide(text);
    return *this;
}

CTextFileWrite& CTextFileWrite::operator<<(char16_t unit) {
    WriteWide(std::u16string_view(&unit, 1));
    return *this;
}

CTextFileWrite& CTextFileWrite::operator<<(std::string_view text) {
    WriteNarrow(text);
    return *this;
}

void CTextFileWrite::WriteEndl() {
    // Goes through the file's encoding, so UTF-16 files get four bytes.
    WriteWide(u"\r\n");
}

void CTextFileWrite::WriteWide(std::u16string_view text) {
    if (!IsOpen())
        return;
    if (m_encoding == TextEncoding::Ansi) {
        // Built anew on each write from the code page the writer holds.
        const AnsiCodec codec(m_codePage);
        if (!codec.isValid()) {
            // Text that cannot be converted must not vanish while Close reports success.
            if (!text.empty())
                Fail(EILSEQ);
            return;
        }
        bool used = false;
        const QString qtext(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
        // Characters the code page lacks become m_defaultChar; m_usedDefaultChar stays true once
        // any write needed it.
        m_buffer += codec.fromUnicode(qtext, m_defaultChar, &used).toStdString();
        m_usedDefaultChar = m_usedDefaultChar || used;
    } else if (m_encoding == TextEncoding::Utf8) {
        WriteUtf8(text);
    } else {
        WriteUtf16(text);
    }
    // Append mode never flushes: m_atomic is null there, and the piece must reach AppendWhole in
    // one call.
    if (m_mode != Mode::Append && m_buffer.size() >= kFlushSize)
        Flush();
}

void CTextFileWrite::WriteNarrow(std::string_view text) {
    if (!IsOpen())
        return;
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    // Code-page bytes go to ANSI files unchanged, and ASCII bytes are the same in UTF-8; with a
    // high surrogate pending they go through WriteUtf8 instead so the surrogate's bytes come
    // first.
    if (m_encoding == TextEncoding::Ansi || (m_encoding == TextEncoding::Utf8 && ascii && !m_pendingHigh)) {
        m_buffer.append(text);
        if (m_mode != Mode::Append && m_buffer.size() >= kFlushSize)
            Flush();
        return;
    }
    // Other narrow text is decoded from the code page to UTF-16 and written as wide text, so "A"
    // in a UTF-16 little-endian file becomes 41 00.
    const AnsiCodec codec(m_codePage);
    if (!codec.isValid()) {
        if (!text.empty())
            Fail(EILSEQ);
        return;
    }
    *this << codec.toUnicode(QByteArray(text.data(), qsizetype(text.size())));
}

void CTextFileWrite::WriteUtf8(std::u16string_view text) {
    std::u16string joined;
    // D83D in one write and DE00 in the next: the first stores D83D and writes nothing, the second
    // joins them into one pair encoded F0 9F 98 80.
    if (m_pendingHigh) {
        joined.reserve(text.size() + 1);
        joined.push_back(m_pendingHigh);
        joined.append(text);
        // text now views joined, which lives until the function returns.
        text = joined;
        m_pendingHigh = 0;
    }
    // A high surrogate at the end may be completed by the next write.
    if (!text.empty() && isHigh(text.back())) {
        m_pendingHigh = text.back();
        text.remove_suffix(1);
    }
    m_buffer += CCharHelper::EncodeUtf8(text);
}

void CTextFileWrite::WriteUtf16(std::u16string_view text) {
    const bool bigEndian = m_encoding == TextEncoding::Utf16BigEndian;
    m_buffer.reserve(m_buffer.size() + text.size() * 2);
    for (const char16_t unit : text) {
        // U+00E9 becomes 00 E9 in big-endian and E9 00 in little-endian order.
        m_buffer += char(bigEndian ? unit >> 8 : unit & 0xFF);
        m_buffer += char(bigEndian ? unit & 0xFF : unit >> 8);
    }
}

void CTextFileWrite::Flush() {
    if (m_buffer.empty())
        return;
    if (!m_atomic->write(m_buffer))
        Fail(m_atomic->error());
    // Counted and cleared even after a failed write, so the buffer does not keep growing after a
    // failure.
    m_written += std::int64_t(m_buffer.size());
    m_buffer.clear();
}

void CTextFileWrite::Fail(int error) {
    // Only the first failure's errno is kept.
    if (!m_failed)
        m_errno = error;
    m_failed = true;
}

void CTextFileWrite::Discard() {
    m_atomic.reset(); // removes the temporary file
    // The append piece is dropped unwritten, so the file keeps its size.
    if (m_appendFd >= 0) {
        ::close(m_appendFd);
        m_appendFd = -1;
    }
    m_buffer.clear();
    // With both sinks gone IsOpen is false, so a later Close returns false.
    m_pendingHigh = 0;
}

bool CTextFileWrite::Close() {
    if (!IsOpen())
        return false;
    // Only WriteUtf8 sets m_pendingHigh, so this is a UTF-8 file whose last high surrogate never
    // got its partner; it is encoded alone.
    if (m_pendingHigh) {
        const char16_t lone = std::exchange(m_pendingHigh, 0);
        m_buffer += CCharHelper::EncodeUtf8(std::u16string_view(&lone, 1));
    }
    if (m_atomic) {
        Flush();
        const bool committed =
            !m_failed && (m_mode == Mode::CreateNew ? m_atomic->commitNew() : m_atomic->commit());
        if (!m_failed && !committed)
            Fail(m_atomic->error());
        m_atomic.reset(); // removes the temporary file when it was not committed
    } else {
        // A piece with text that could not be converted is not written at all.
        if (!m_failed) {
            // The whole piece, byte-order mark included, goes in one AppendWhole call; a nonzero
            // result is taken as the errno.
            if (const int error = AppendWhole(m_appendFd, m_buffer, true))
                Fail(error);
            else
                m_written += std::int64_t(m_buffer.size());
        }
        if (::close(m_appendFd) != 0 && !m_failed)
            Fail(errno);
        m_appendFd = -1;
        // A file this writer made: its name must last as its text does.
        if (m_created && !m_failed) {
            if (const int error = AtomicFile::SyncFolder(m_folder))
                Fail(error);
        }
    }
    m_buffer.clear();
    // Both sinks are gone now, so a second Close returns false.
    return !m_failed;
}
