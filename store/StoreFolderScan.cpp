#include "StoreFolderScan.h"

#include "AtomicFile.h"
#include "IdxFile.h"
#include "MessageNameSuffix.h"
#include "MimeDecoder.h"
#include "OpenFolder.h"
#include "OwnedFd.h"
#include "PlatformPaths.h"
#include "StoreContent.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

const QString kEml = QStringLiteral(".eml");

// The n of a name "<base>(<n>)" as the writer makes it, or -1 when the name
// has no such suffix.
int NameSuffix(const QString& name, QString* base) {
    if (!name.endsWith(QLatin1Char(')')))
        return -1;
    const qsizetype open = name.lastIndexOf(QLatin1Char('('));
    const int n =
        open >= 0 ? MessageNameSuffix::Number(name.mid(open + 1, name.size() - open - 2).toLatin1()) : -1;
    if (n >= 0)
        *base = name.left(open);
    return n;
}

// Calls visit(name, inode) for each stored message of the open folder (a
// regular file "*.eml"; links are not followed), as the listing gives it, and
// counts the temporary files of writers on the way: 0, or the errno that ended
// the listing before its end.
template <typename Visit> int ForEachMessage(int folder, Visit visit, int* temporaries) {
    const int listing = ::dup(folder);
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
        const int error = errno;
        if (listing >= 0)
            ::close(listing);
        return error;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat info {};
        const std::string_view name(entry->d_name);
        if (StoreContent::IsMessageName(name) &&
            (entry->d_type == DT_REG ||
             (entry->d_type == DT_UNKNOWN &&
              ::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))))
            visit(QByteArrayView(name.data(), qsizetype(name.size())), std::uint64_t(entry->d_ino));
        else if (AtomicFile::IsTemporaryName(name))
            ++*temporaries;
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    return error;
}

// Calls visit(name) for each name of a list of names each after a "/".
template <typename Visit> void ForEachName(const QByteArray& names, Visit visit) {
    for (qsizetype start = 1, end = names.indexOf('/', start); end >= 0;
         start = end + 1, end = names.indexOf('/', start))
        visit(QByteArrayView(names).sliced(start, end - start));
}

std::int64_t Nanoseconds(const timespec& time) {
    return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

QString ErrnoText(int error) {
    return QString::fromStdString(std::generic_category().message(error));
}

// Document ids are compared in any letter case.
QString IdKey(const QString& documentId) {
    return documentId.trimmed().toUpper();
}

// A header block with a line end after its last line, where a field that
// stands last would otherwise not be found.
QString WithLastLineEnd(QString header) {
    if (!header.isEmpty() && !header.endsWith(QStringLiteral("\r\n")))
        header += QStringLiteral("\r\n");
    return header;
}

// How much of a message is read first for its header block.
constexpr qsizetype kHeadSize = 4096;

// The header block of a message whose head holds it whole as the writer
// writes it: a UTF-8 byte-order mark, lines of printable ASCII (and tabs)
// ended by CR LF or LF, then an empty line, all within the head. The lines
// come out as ReadHeaderLines (with its field name and "&nbsp;" mending) or,
// without a read-count field, as the raw header part would give them: the
// same text as reading the whole file. Nothing for any other head.
std::optional<QString> HeadHeaderLines(QByteArrayView head) {
    if (!head.startsWith("\xEF\xBB\xBF"))
        return std::nullopt;
    head = head.sliced(3);
    QStringList lines;
    for (qsizetype start = 0;;) {
        const qsizetype end = head.indexOf('\n', start);
        if (end < 0)
            return std::nullopt; // the header goes on past the head
        const qsizetype cut = end > start && head[end - 1] == '\r' ? end - 1 : end;
        const QByteArrayView line = head.sliced(start, cut - start);
        if (std::any_of(line.begin(), line.end(), [](char c) { return (c < 0x20 && c != '\t') || c > 0x7e; }))
            return std::nullopt;
        if (line.isEmpty())
            break;
        lines.append(QString::fromLatin1(line));
        start = end + 1;
    }
    QString mended;
    for (QString line : std::as_const(lines)) {
        MimeDecoder::MendHeaderLine(line);
        mended += line + QStringLiteral("\r\n");
    }
    return IdxFile::HasReadCountHeader(mended) ? mended : lines.join(QStringLiteral("\r\n"));
}

} // namespace

StoreFolderScan::StoreFolderScan(const QString& folder, DocumentIds ids) : m_folder(folder) {
    const OwnedFd opened(OpenFolder(PlatformPaths::ToFs(folder)));
    struct stat folderInfo {};
    if (opened.get() < 0 || ::fstat(opened.get(), &folderInfo) != 0) {
        m_failure = ErrnoText(errno);
        return;
    }
    if (ids == DocumentIds::Read) {
        // Made before the listing: the cache notes the moment the folder was seen from.
        m_cache.emplace(opened.get(), folderInfo);
        if (const std::optional<DocumentIdCache::State> settled = m_cache->Settled(folderInfo)) {
            // Nobody changed the folder since the cache knew it whole: its names are the cache's, and it
            // holds no writer's temporary file (one would have kept the folder unsettled).
            m_state = *settled;
            m_stateSettled = true;
            m_listed = true;
            AtomicFile::NoteSwept(PlatformPaths::ToFs(folder));
            return;
        }
    }
    std::uint64_t listing = 0;
    int temporaries = 0;
    if (const int error = ListNames(opened.get(), &listing, &temporaries); error != 0) {
        m_failure = ErrnoText(error);
        return;
    }
    if (temporaries == 0)
        AtomicFile::NoteSwept(PlatformPaths::ToFs(folder));
    bool unchanged = false; // the cache describes the folder as listed
    if (m_cache) {
        m_state = {listing, Nanoseconds(folderInfo.st_mtim)};
        m_stateSettled = m_cache->SeenSettled(m_state);
        unchanged = m_cache->Describes(m_state);
        if (unchanged)
            m_cache->Confirm(m_state);
    }
    // A message left without its record is looked at again by the next scan. A writer's temporary file
    // (being written, or left by a killed writer, whose making moved the folder's time) keeps the folder
    // unsettled: each scan lists it until the file goes.
    if (!unchanged && CheckEach() && m_cache)
        m_cache->Save(m_state, temporaries > 0);
    m_listed = true;
}

int StoreFolderScan::ListNames(int folder, std::uint64_t* listing, int* temporaries) {
    m_namesListed = true;
    return ForEachMessage(
        folder,
        [&](QByteArrayView name, std::uint64_t inode) {
            m_names.append(name).append('/');
            m_listedInodes.push_back(inode);
            *listing += DocumentIdCache::ListingHash(name, inode);
        },
        temporaries);
}

bool StoreFolderScan::CheckEach() {
    QSet<QString> recorded;
    bool recordsRead = false;
    bool allRecorded = true;
    std::size_t listed = 0;
    ForEachName(m_names, [&](QByteArrayView fileView) {
        const std::uint64_t inode = m_listedInodes[listed++];
        // A message the cache knows got its record when a scan first read it (or the run stored it), and
        // one without a document id is no message of this client: its record is not ours to make.
        if (m_cache && m_cache->Knows(fileView, inode))
            return;
        const QByteArray file = fileView.toByteArray();
        if (m_cache && NoteDocumentId(file).isEmpty())
            return;
        if (!recordsRead) {
            recorded = IdxFile::RecordNames(m_folder);
            recordsRead = true;
        }
        // Records of older writers name the file with the field separator made a blank.
        const QString name = QFile::decodeName(file).chopped(kEml.size());
        if (!recorded.contains(name) && !recorded.contains(IdxFile::CleanField(name)))
            allRecorded = Recover(name) && allRecorded;
    });
    return allRecorded;
}

QString StoreFolderScan::NoteDocumentId(const QByteArray& file) {
    struct stat read {};
    const QString id = IdKey(ReadDocumentId(file, &read));
    ++m_messagesRead;
    m_cache->Note(file, read.st_ino != 0 ? &read : nullptr, id.toUtf8());
    if (!id.isEmpty())
        m_documentIds.insert(id);
    return id;
}

QString StoreFolderScan::ReadDocumentId(const QByteArray& file, struct stat* status) const {
    const QString path = PlatformPaths::Join(m_folder, QFile::decodeName(file));
    // The head first: the id stands in the first header lines. A head that does not settle the header
    // block has the whole message read.
    char head[kHeadSize];
    const OwnedFd message(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (status && (message.get() < 0 || ::fstat(message.get(), status) != 0))
        *status = {};
    const ssize_t read = message.get() < 0 ? -1 : ::read(message.get(), head, sizeof head);
    const std::optional<QString> header =
        read > 0 ? HeadHeaderLines(QByteArrayView(head, read)) : std::nullopt;
    return MimeDecoder::DocumentId(WithLastLineEnd(header ? *header : IdxFile::NormalizeEmlFile(path)));
}

int StoreFolderScan::FirstFreeSuffix(const QString& base) {
    Suffixes& suffixes = SuffixesOf(base);
    if (!suffixes.plainTaken)
        return -1;
    // Names are only ever added, so the lowest free suffix only moves up.
    while (suffixes.taken.contains(suffixes.lowestFree))
        ++suffixes.lowestFree;
    return suffixes.lowestFree;
}

StoreFolderScan::Suffixes& StoreFolderScan::SuffixesOf(const QString& base) {
    if (const auto known = m_suffixes.find(base); known != m_suffixes.end())
        return *known;
    Suffixes suffixes;
    const QByteArray plain = QFile::encodeName(base);
    // The plain name, and each name "<base>(<n>).eml" with n as NameSuffix takes it, by what follows base.
    const auto note = [&](QByteArrayView rest, bool present) {
        if (const int n = MessageNameSuffix::AfterBase(rest); n == MessageNameSuffix::kPlain)
            suffixes.plainTaken = present;
        else if (n >= 0 && present)
            suffixes.taken.insert(n);
        else if (n >= 0)
            suffixes.taken.remove(n);
    };
    // A folder taken as unchanged without a listing holds the names the cache knows, and those taken since:
    // the names an earlier run found taken from the first on, when it noted them.
    if (const std::optional<int> count =
            !m_namesListed && m_cache ? m_cache->TakenFromFirst(plain) : std::nullopt) {
        suffixes.plainTaken = true;
        suffixes.lowestFree = *count;
    } else if (!m_namesListed && m_cache) {
        m_cache->ForEachName(plain, note);
    }
    ForEachName(m_names, [&](QByteArrayView name) {
        if (name.startsWith(plain))
            note(name.sliced(plain.size()), true);
    });
    return *m_suffixes.insert(base, suffixes);
}

void StoreFolderScan::Taken(const QString& name) {
    m_names.append(QFile::encodeName(name + kEml)).append('/');
    if (const auto plain = m_suffixes.find(name); plain != m_suffixes.end())
        plain->plainTaken = true;
    QString base;
    if (const int n = NameSuffix(name, &base); n >= 0)
        if (const auto suffixed = m_suffixes.find(base); suffixed != m_suffixes.end())
            suffixed->taken.insert(n);
}

void StoreFolderScan::Stored(const QString& name, const QString& documentId) {
    Taken(name);
    const QString id = IdKey(documentId);
    if (!id.isEmpty())
        m_documentIds.insert(id);
    if (!m_cache)
        return;
    // The cache follows the folder while the run's own messages are all that changed it.
    const QByteArray file = QFile::encodeName(name + kEml);
    struct stat message {};
    struct stat folder {};
    const bool fromSettled = std::exchange(m_storingFromSettled, false);
    m_stateSettled = false;
    if (::lstat(QFile::encodeName(PlatformPaths::Join(m_folder, name + kEml)).constData(), &message) != 0 ||
        !S_ISREG(message.st_mode) || ::lstat(QFile::encodeName(m_folder).constData(), &folder) != 0)
        return;
    const DocumentIdCache::State after{m_state.listing + DocumentIdCache::ListingHash(file, message.st_ino),
                                       Nanoseconds(folder.st_mtim)};
    if (m_cache->Add(file, std::uint64_t(message.st_ino), id.toUtf8(), m_state, after,
                     fromSettled ? DocumentIdCache::Basis::Stored : DocumentIdCache::Basis::Seen,
                     TakenFromFirstOf(name))) {
        m_state = after;
        m_stateSettled = fromSettled;
    }
}

std::optional<DocumentIdCache::TakenNames> StoreFolderScan::TakenFromFirstOf(const QString& name) {
    // The title the name was searched for: the name itself, or the name less its "(n)".
    QString base = name;
    if (!m_suffixes.contains(base) && (NameSuffix(name, &base) < 0 || !m_suffixes.contains(base)))
        return std::nullopt;
    const int free = FirstFreeSuffix(base);
    if (free < 0)
        return std::nullopt;
    return DocumentIdCache::TakenNames{QFile::encodeName(base), free};
}

void StoreFolderScan::BeforeStore() {
    struct stat folder {};
    m_storingFromSettled = m_cache && m_stateSettled &&
                           ::lstat(QFile::encodeName(m_folder).constData(), &folder) == 0 &&
                           Nanoseconds(folder.st_mtim) == m_state.modifiedNs;
}

bool StoreFolderScan::HoldsDocument(const QString& documentId) const {
    const QString id = IdKey(documentId);
    if (id.isEmpty())
        return false;
    if (m_documentIds.contains(id))
        return true;
    // Each message the cache names is read: it may have been rewritten in place since, and the cache is a
    // file any program of the user may have written. Only a message of the folder's listing is read.
    const QList<QByteArray> holders = m_cache ? m_cache->Holders(id.toUtf8()) : QList<QByteArray>();
    return std::any_of(holders.cbegin(), holders.cend(), [&](const QByteArray& file) {
        return IsListed(file) && IdKey(ReadDocumentId(file)) == id;
    });
}

bool StoreFolderScan::IsListed(const QByteArray& file) const {
    if (!DocumentIdCache::IsMessageFileName(file))
        return false;
    if (m_namesListed)
        return m_names.contains('/' + file + '/');
    // A folder taken as unchanged without a listing: the message as the listing would show it.
    struct stat info {};
    return ::lstat(QFile::encodeName(PlatformPaths::Join(m_folder, QFile::decodeName(file))).constData(),
                   &info) == 0 &&
           S_ISREG(info.st_mode);
}

QString StoreFolderScan::RecoveredMessage(const QString& documentId) const {
    return m_recovered.value(IdKey(documentId));
}

bool StoreFolderScan::Recover(const QString& name) {
    const QString path = PlatformPaths::Join(m_folder, name + kEml);
    const QString header = MimeDecoder::ReadHeaderLines(path);
    const QString documentId = MimeDecoder::DocumentId(header);
    if (documentId.isEmpty())
        return true; // not a message of this client: its record is not ours to make
    // The values as the page gave them (untrimmed), so the record is the one the run would have written.
    const QString line = IdxFile::MakeIdxLine(
        name,
        IdxFile::MakeRecipientSummary(MimeDecoder::DecodeHeaderValue(header, QStringLiteral("From")), 0),
        IdxFile::MakeRecipientSummary(MimeDecoder::DecodeHeaderValue(header, QStringLiteral("To")), 0),
        MimeDecoder::GetHeaderValue(header, QStringLiteral("V-Ader-Attach")).trimmed(),
        MimeDecoder::GetHeaderValue(header, QStringLiteral("V-Ader-Date")), QFileInfo(path).size());
    if (const int error = IdxFile::AppendRecord(m_folder, line, true); error != 0) {
        m_report
            << QStringLiteral("%1 has no index record and could not get one: %2").arg(path, ErrnoText(error));
        return false;
    }
    m_recovered.insert(IdKey(documentId), name);
    m_report << QStringLiteral("%1 had no index record: given one for document %2").arg(path, documentId);
    return true;
}
