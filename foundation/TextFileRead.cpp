/*
 * Reads a text file as lines of UTF-16, decoding by its byte-order mark. Opening detects the
 * encoding once. After that, bytes come through a 64 KiB buffer (PeekByte and ReadByte),
 * ReadCodeUnit turns them into code units, and ReadUnitsLine cuts the units at line ends. The unit
 * that stopped a line is kept in a one-unit push-back slot for the next call. The wide, Qt and
 * narrow line readers and the ReadAll helpers are built on ReadUnitsLine and share the
 * end-of-file, read-failure and lost-byte flags.
 */
#include "TextFileRead.h"

#include "AnsiCodec.h"
#include "PlatformPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr char16_t kReplacement = 0xFFFD;

QString toQString(const std::u16string& units) {
    // QChar and char16_t both hold one UTF-16 unit, so the units are copied as they are.
    return QString(reinterpret_cast<const QChar*>(units.data()), qsizetype(units.size()));
}

// Opens a regular file for reading; a folder, device or pipe is refused (without blocking on a pipe).
std::FILE* openRegularFile(const std::filesystem::path& fileName) {
    // O_NONBLOCK keeps open from waiting for a writer when the path is a FIFO; the file type is
    // checked before anything is read.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    // Clearing the status flags turns blocking mode back on for a regular file, so later reads
    // behave normally.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    // From here on the stream owns fd; it is closed by hand only when fdopen fails.
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file)
        ::close(fd);
    return file;
}

std::string bytesOf(const std::u16string& units) {
    // Each unit keeps only its low byte. In ANSI mode every unit came from one byte, so nothing is
    // lost there.
    std::string bytes(units.size(), '\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        bytes[i] = char(units[i]);
    return bytes;
}

} // namespace

CTextFileRead::CTextFileRead(const QString& fileName) : CTextFileBase(TextEncoding::Ansi) {
    open(PlatformPaths::ToFs(fileName));
}

CTextFileRead::CTextFileRead(const std::filesystem::path& fileName) : CTextFileBase(TextEncoding::Ansi) {
    open(fileName);
}

CTextFileRead::~CTextFileRead() {
    try {
        Close();
    } catch (...) {
        // Nothing may leave a destructor; an unfinished file is removed or left as it was.
    }
}

void CTextFileRead::open(const std::filesystem::path& fileName) {
    m_file = openRegularFile(fileName);
    // A file that failed to open reads as already at its end, so every line read returns false.
    m_eof = !m_file;
    m_firstLine = true;
    m_buffer.resize(kBufferSize);
    if (m_file)
        DetectEncoding();
}

bool CTextFileRead::Close() {
    if (!m_file)
        return false;
    const bool ok = std::fclose(m_file) == 0;
    m_file = nullptr;
    m_eof = true;
    return ok;
}

std::int64_t CTextFileRead::GetLength() const {
    struct stat info {};
    if (!m_file || ::fstat(fileno(m_file), &info) != 0)
        return -1;
    return info.st_size;
}

void CTextFileRead::DetectEncoding() {
    unsigned char first = 0, second = 0, third = 0;
    // Only the bytes of a recognized mark are consumed. A short or unknown start, such as EF BB
    // 41, falls through to ANSI and rewinds so that those bytes are read as text.
    if (ReadByte(first) && ReadByte(second)) {
        if (first == 0xFF && second == 0xFE) {
            m_encoding = TextEncoding::Utf16LittleEndian;
            return;
        }
        if (first == 0xFE && second == 0xFF) {
            m_encoding = TextEncoding::Utf16BigEndian;
            return;
        }
        if (first == 0xEF && second == 0xBB && ReadByte(third) && third == 0xBF) {
            m_encoding = TextEncoding::Utf8;
            return;
        }
    }
    m_encoding = TextEncoding::Ansi;
    // Rewinding also clears the end flag that a one-byte or empty file set while probing. An empty
    // file therefore still yields one empty line.
    Rewind();
}

void CTextFileRead::Rewind() {
    std::rewind(m_file);
    m_bufferIndex = m_bufferCount = 0;
    m_firstLine = true;
    m_eof = false;
    m_hasPushedBack = false;
    m_pendingLow = 0;
}

bool CTextFileRead::PeekByte(unsigned char& byte) {
    if (m_bufferIndex == m_bufferCount) {
        m_bufferIndex = 0;
        // A refill happens only when the buffer is used up, so a peeked byte stays available for
        // the next ReadByte.
        m_bufferCount = m_file ? std::fread(m_buffer.data(), 1, m_buffer.size(), m_file) : 0;
        if (m_bufferCount == 0) {
            // End of file alone is not a failure. Once set, the flag stays set, and even Rewind
            // does not clear it.
            m_readFailed = m_readFailed || (m_file && std::ferror(m_file));
            return false;
        }
    }
    byte = m_buffer[m_bufferIndex];
    return true;
}

bool CTextFileRead::ReadByte(unsigned char& byte) {
    if (!PeekByte(byte)) {
        m_eof = true;
        return false;
    }
    ++m_bufferIndex;
    return true;
}

bool CTextFileRead::DecodeUtf8(char16_t& unit) {
    unsigned char lead;
    if (!ReadByte(lead))
        return false;
    unit = lead;
    if (lead < 0x80)
        return true;
    int follow;
    char32_t value, minimum;
    // The lead byte gives the count of continuation bytes and the smallest value that this length
    // may encode, which is how overlong forms are caught.
    if ((lead & 0xE0) == 0xC0)
        follow = 1, value = lead & 0x1F, minimum = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        follow = 2, value = lead & 0x0F, minimum = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        follow = 3, value = lead & 0x07, minimum = 0x10000;
    else {
        // A stray continuation byte or a lead of F8 or above becomes a single U+FFFD.
        unit = kReplacement;
        m_lostBytes = true;
        return true;
    }
    for (int i = 0; i < follow; ++i) {
        unsigned char next;
        // The byte is only peeked, so a byte that is not a continuation, or an early end, is not
        // consumed.
        if (!PeekByte(next) || (next & 0xC0) != 0x80) {
            unit = kReplacement; // the byte that is not a continuation starts the next unit
            m_lostBytes = true;
            return true;
        }
        ++m_bufferIndex;
        value = (value << 6) | (next & 0x3F);
    }
    // C0 80 decodes to 0, which is below 0x80, so it becomes U+FFFD. So does anything above
    // 0x10FFFF.
    if (value < minimum || value > 0x10FFFF) {
        unit = kReplacement;
        m_lostBytes = true;
    } else if (value >= 0x10000) {
        // F0 9F 98 80 decodes to 0x1F600. That is returned as D83D now, and DE00 is handed out by
        // the next ReadCodeUnit.
        unit = char16_t(0xD800 | ((value - 0x10000) >> 10));
        m_pendingLow = char16_t(0xDC00 | (value & 0x3FF));
    } else {
        unit = char16_t(value); // a 3-byte surrogate half is kept as the unit it encodes
    }
    return true;
}

bool CTextFileRead::ReadCodeUnit(char16_t& unit) {
    if (m_hasPushedBack) {
        m_hasPushedBack = false;
        unit = m_pushedBack;
        return true;
    }
    if (m_pendingLow) {
        unit = m_pendingLow;
        m_pendingLow = 0;
        return true;
    }
    unsigned char a, b;
    switch (m_encoding) {
    case TextEncoding::Ansi:
        if (!ReadByte(a))
            return false;
        unit = a;
        return true;
    case TextEncoding::Utf8:
        return DecodeUtf8(unit);
    case TextEncoding::Utf16BigEndian:
    case TextEncoding::Utf16LittleEndian:
        if (!ReadByte(a) || !ReadByte(b))
            return false;
        // A lone trailing byte of a UTF-16 file is dropped, because the second ReadByte fails.
        unit = m_encoding == TextEncoding::Utf16BigEndian ? char16_t(a << 8 | b) : char16_t(b << 8 | a);
        return true;
    }
    return false;
}

// The line end that stopped a line is pushed back and skipped at the start of the next call.
// "\r\n", "\r" and "\n" each end one line, so "a\n\rb" gives "a", "", "b". A trailing line end
// yields a final empty line.
bool CTextFileRead::ReadUnitsLine(std::u16string& units) {
    units.clear();
    if (m_eof || !m_file)
        return false;
    char16_t unit = 0;
    bool have = ReadCodeUnit(unit);
    // The first line has no line end before it, so a file starting with "\n" keeps its leading
    // empty line.
    if (!m_firstLine && have) {
        // The unit is the line end that stopped the previous line.
        if (unit == u'\r')
            have = ReadCodeUnit(unit);
        if (have && unit == u'\n')
            have = ReadCodeUnit(unit);
    }
    m_firstLine = false;
    while (have && unit != u'\r' && unit != u'\n') {
        units.push_back(unit);
        have = ReadCodeUnit(unit);
    }
    if (have) {
        m_pushedBack = unit;
        m_hasPushedBack = true;
    }
    return true;
}

bool CTextFileRead::ReadWideLine(std::u16string& line) {
    if (!ReadUnitsLine(line))
        return false;
    // Line ends are found on raw byte values before the whole line is decoded with the code page.
    // Bytes the code page cannot map set the lost-bytes flag.
    if (m_encoding == TextEncoding::Ansi) {
        bool replaced = false;
        const QString text =
            AnsiCodec(m_codePage).toUnicode(QByteArray::fromStdString(bytesOf(line)), &replaced);
        m_lostBytes = m_lostBytes || replaced;
        line.assign(reinterpret_cast<const char16_t*>(text.constData()), std::size_t(text.size()));
    }
    return true;
}

bool CTextFileRead::ReadTextLine(QString& line) {
    std::u16string units;
    if (!ReadWideLine(units))
        return false;
    line = toQString(units);
    return true;
}

bool CTextFileRead::ReadNarrowLine(std::string& line) {
    std::u16string units;
    if (!ReadUnitsLine(units))
        return false;
    // ANSI bytes pass through unchanged. Other encodings are encoded into the code page, and
    // characters it cannot hold become m_defaultChar.
    if (m_encoding == TextEncoding::Ansi) {
        line = bytesOf(units);
    } else {
        bool used = false;
        line = AnsiCodec(m_codePage).fromUnicode(toQString(units), m_defaultChar, &used).toStdString();
        m_usedDefaultChar = m_usedDefaultChar || used;
    }
    return true;
}

template <class Text, class ReadLine>
bool CTextFileRead::ReadAll(Text& text, const Text& separator, ReadLine readLine) {
    text.clear();
    if (!m_file)
        return false;
    Text line;
    // readLine is a member pointer, so the text and narrow readers share this loop. The separator
    // goes only between lines.
    for (bool first = true; (this->*readLine)(line); first = false) {
        if (!first)
            text += separator;
        text += line;
    }
    // On a read error, partial text is never returned.
    if (m_readFailed)
        text.clear();
    return !m_readFailed;
}

bool CTextFileRead::ReadAllText(QString& text, const QString& separator) {
    return ReadAll(text, separator, &CTextFileRead::ReadTextLine);
}

bool CTextFileRead::ReadAllNarrow(std::string& text, const std::string& separator) {
    return ReadAll(text, separator, &CTextFileRead::ReadNarrowLine);
}
