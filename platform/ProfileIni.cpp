#include "ProfileIni.h"

#include "AtomicFile.h"
#include "PlatformPaths.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Settings files are small; anything larger is not one of ours.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;
const QByteArray kBom("\xEF\xBB\xBF");

// One lock for every INI file of the process: a change is read, edited and
// written as one step.
std::mutex g_fileLock;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

QByteArray trimBlanks(const QByteArray& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

bool sameName(const QByteArray& raw, const QString& name) {
    return QString::fromUtf8(raw).compare(name, Qt::CaseInsensitive) == 0;
}

QString trimBlanks(const QString& text) {
    return QString::fromUtf8(trimBlanks(text.toUtf8()));
}

bool holdsLineBreakOrNul(const QString& text) {
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}

// The lines of one file, byte for byte; only the lines that change are
// re-encoded, so text in any encoding elsewhere in the file survives.
struct IniLines {
    bool bom = false;
    QByteArray eol = "\n";
    std::vector<QByteArray> lines;

    // The section name of a "[name]" line.
    static std::optional<QByteArray> SectionOf(const QByteArray& line) {
        const QByteArray trimmed = trimBlanks(line);
        const qsizetype close = trimmed.indexOf(']');
        if (!trimmed.startsWith('[') || close < 0)
            return std::nullopt;
        return trimBlanks(trimmed.mid(1, close - 1));
    }

    // The key and the raw value of a "key=value" line.
    static std::optional<std::pair<QByteArray, QByteArray>> EntryOf(const QByteArray& line) {
        const QByteArray trimmed = trimBlanks(line);
        const qsizetype equals = trimmed.indexOf('=');
        if (equals <= 0 || trimmed.startsWith('[') || trimmed.startsWith(';') || trimmed.startsWith('#'))
            return std::nullopt;
        return std::make_pair(trimBlanks(trimmed.left(equals)), trimBlanks(trimmed.mid(equals + 1)));
    }

    qsizetype FindSection(const QString& name) const {
        for (size_t i = 0; i < lines.size(); ++i) {
            const auto section = SectionOf(lines[i]);
            if (section && sameName(*section, trimBlanks(name)))
                return qsizetype(i);
        }
        return -1;
    }

    qsizetype SectionEnd(qsizetype header) const {
        size_t i = size_t(header) + 1;
        while (i < lines.size() && !SectionOf(lines[i]))
            ++i;
        return qsizetype(i);
    }

    qsizetype FindKey(qsizetype header, const QString& key) const {
        const qsizetype end = SectionEnd(header);
        for (qsizetype i = header + 1; i < end; ++i) {
            const auto entry = EntryOf(lines[size_t(i)]);
            if (entry && sameName(entry->first, trimBlanks(key)))
                return i;
        }
        return -1;
    }

    // Where a new key of the section goes: after its last non-blank line.
    qsizetype InsertionPoint(qsizetype header) const {
        qsizetype at = SectionEnd(header);
        while (at > header + 1 && trimBlanks(lines[size_t(at - 1)]).isEmpty())
            --at;
        return at;
    }

    void Insert(qsizetype at, const QByteArray& line) { lines.insert(lines.begin() + at, line); }

    QByteArray Serialize() const {
        QByteArray text = bom ? kBom : QByteArray();
        for (const QByteArray& line : lines)
            text += line + eol;
        return text;
    }
};

enum class LoadResult { Loaded, Missing, Unreadable };

// Only a file that opening says is not there (ENOENT) is missing: another
// program replacing the file (a rename over it) never makes it look missing,
// and any other failure fails the call instead of reading as an empty file.
// errorOut, when given, receives the errno of an unreadable file.
LoadResult load(const QString& path, IniLines& ini, int* errorOut = nullptr) {
    int error = 0;
    const int fd = ::open(PlatformPaths::ToFs(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        if (errorOut)
            *errorOut = error;
        return error == ENOENT ? LoadResult::Missing : LoadResult::Unreadable;
    }
    QByteArray text;
    char buffer[64 * 1024];
    while (text.size() <= kMaxFileSize) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        text.append(buffer, qsizetype(n));
    }
    ::close(fd);
    if (error == 0 && text.size() > kMaxFileSize)
        error = EFBIG;
    if (errorOut)
        *errorOut = error;
    if (error != 0)
        return LoadResult::Unreadable;
    if (text.startsWith(kBom)) {
        ini.bom = true;
        text.remove(0, kBom.size());
    }
    const qsizetype firstBreak = text.indexOf('\n');
    if (firstBreak > 0 && text[firstBreak - 1] == '\r')
        ini.eol = "\r\n";
    if (text.endsWith('\n'))
        text.chop(1);
    if (text.isEmpty())
        return LoadResult::Loaded;
    for (QByteArray& line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        ini.lines.push_back(line);
    }
    return LoadResult::Loaded;
}

// 0, or the errno of the failure.
int save(const QString& path, const IniLines& ini) {
    const QByteArray text = ini.Serialize();
    return AtomicFile::WriteWhole(PlatformPaths::ToFs(path),
                                  std::string_view(text.constData(), size_t(text.size())));
}

QByteArray encodeValue(const QString& value) {
    const bool quoted =
        value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'));
    const QByteArray utf8 = value.toUtf8();
    if (quoted || trimBlanks(utf8) != utf8)
        return '"' + utf8 + '"';
    return utf8;
}

QString decodeValue(const QByteArray& raw) {
    if (raw.size() >= 2 && raw.startsWith('"') && raw.endsWith('"'))
        return QString::fromUtf8(raw.mid(1, raw.size() - 2));
    return QString::fromUtf8(raw);
}

QByteArray sectionLine(const QString& section) {
    return '[' + trimBlanks(section).toUtf8() + ']';
}

// Keeps other processes that change files of the same folder (the elevated
// component, a second instance) from reading the file between our read and
// our write, which would lose one of the two changes. Waits a bounded time; a
// file system without locks is used unlocked.
class FolderLock {
public:
    explicit FolderLock(const QString& file) {
        const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
        m_fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int attempt = 0; m_fd >= 0 && attempt < kAttempts; ++attempt) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_timedOut = m_fd >= 0;
    }
    ~FolderLock() {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool TimedOut() const { return m_timedOut; }

private:
    static constexpr int kAttempts = 300; // 3 seconds
    int m_fd = -1;
    bool m_timedOut = false;
};

// Loads the file (a missing one counts as empty), lets edit change the lines
// and writes the result when edit says something changed. 0, or the errno of
// the failure.
template <class Edit> int modify(const QString& path, Edit edit) {
    // The folder lock first: a reader of this process never waits for another process.
    FolderLock folderLock(path);
    if (folderLock.TimedOut())
        return ETIMEDOUT;
    std::lock_guard lock(g_fileLock);
    IniLines ini;
    int error = 0;
    if (load(path, ini, &error) == LoadResult::Unreadable)
        return error;
    bool changed = false;
    if (!edit(ini, changed))
        return EINVAL;
    return changed ? save(path, ini) : 0;
}

} // namespace

bool ProfileIni::IsValidSection(const QString& section) {
    return !trimBlanks(section).isEmpty() && !section.contains(QLatin1Char(']')) &&
           !holdsLineBreakOrNul(section);
}

bool ProfileIni::IsValidKey(const QString& key) {
    const QString name = trimBlanks(key);
    return !name.isEmpty() && !key.contains(QLatin1Char('=')) && !holdsLineBreakOrNul(key) &&
           !name.startsWith(QLatin1Char('[')) && !name.startsWith(QLatin1Char(';')) &&
           !name.startsWith(QLatin1Char('#'));
}

bool ProfileIni::IsValidValue(const QString& value) {
    return !holdsLineBreakOrNul(value);
}

// Asked of the system directly: Qt can take a file that is being replaced
// (renamed over) for a missing one.
bool ProfileIni::Exists() const {
    struct stat info {};
    return ::stat(PlatformPaths::ToFs(m_path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<QString> ProfileIni::Read(const QString& section, const QString& key) const {
    std::lock_guard lock(g_fileLock);
    IniLines ini;
    if (load(m_path, ini) != LoadResult::Loaded)
        return std::nullopt;
    const qsizetype header = ini.FindSection(section);
    const qsizetype line = header < 0 ? -1 : ini.FindKey(header, key);
    if (line < 0)
        return std::nullopt;
    return decodeValue(IniLines::EntryOf(ini.lines[size_t(line)])->second);
}

bool ProfileIni::HasSection(const QString& section) const {
    std::lock_guard lock(g_fileLock);
    IniLines ini;
    return load(m_path, ini) == LoadResult::Loaded && ini.FindSection(section) >= 0;
}

QStringList ProfileIni::Sections() const {
    std::lock_guard lock(g_fileLock);
    IniLines ini;
    QStringList names;
    if (load(m_path, ini) != LoadResult::Loaded)
        return names;
    for (const QByteArray& line : ini.lines) {
        if (const auto section = IniLines::SectionOf(line))
            names.append(QString::fromUtf8(*section));
    }
    return names;
}

bool ProfileIni::Done(int error) {
    m_error = error;
    return error == 0;
}

bool ProfileIni::Write(const QString& section, const QString& key, const QString& value) {
    if (!IsValidSection(section) || !IsValidKey(key) || !IsValidValue(value))
        return Done(EINVAL);
    return Done(modify(m_path, [&](IniLines& ini, bool& changed) {
        qsizetype header = ini.FindSection(section);
        if (header < 0) {
            ini.lines.push_back(sectionLine(section));
            header = qsizetype(ini.lines.size()) - 1;
        }
        const qsizetype line = ini.FindKey(header, key);
        if (line >= 0) {
            const QByteArray& old = ini.lines[size_t(line)];
            ini.lines[size_t(line)] = old.left(old.indexOf('=') + 1) + encodeValue(value);
        } else {
            ini.Insert(ini.InsertionPoint(header), trimBlanks(key).toUtf8() + '=' + encodeValue(value));
        }
        changed = true;
        return true;
    }));
}

bool ProfileIni::AddSection(const QString& section) {
    if (!IsValidSection(section))
        return Done(EINVAL);
    return Done(modify(m_path, [&](IniLines& ini, bool& changed) {
        if (ini.FindSection(section) < 0) {
            ini.lines.push_back(sectionLine(section));
            changed = true;
        }
        return true;
    }));
}

bool ProfileIni::RemoveKey(const QString& section, const QString& key) {
    return Done(modify(m_path, [&](IniLines& ini, bool& changed) {
        const qsizetype header = ini.FindSection(section);
        const qsizetype line = header < 0 ? -1 : ini.FindKey(header, key);
        if (line >= 0) {
            ini.lines.erase(ini.lines.begin() + line);
            changed = true;
        }
        return true;
    }));
}

bool ProfileIni::RemoveSection(const QString& section) {
    const QString name = trimBlanks(section);
    return RemoveSections(
        [&](const QString& found) { return found.compare(name, Qt::CaseInsensitive) == 0; });
}

bool ProfileIni::RemoveSections(const std::function<bool(const QString& section)>& match) {
    return Done(modify(m_path, [&](IniLines& ini, bool& changed) {
        for (size_t i = 0; i < ini.lines.size();) {
            const auto section = IniLines::SectionOf(ini.lines[i]);
            if (section && match(QString::fromUtf8(*section))) {
                ini.lines.erase(ini.lines.begin() + qsizetype(i),
                                ini.lines.begin() + ini.SectionEnd(qsizetype(i)));
                changed = true;
            } else {
                ++i;
            }
        }
        return true;
    }));
}
