#include "StoreFolderScan.h"

#include "IdxFile.h"
#include "MimeDecoder.h"
#include "PlatformPaths.h"

#include <QDir>
#include <QFileInfo>

#include <system_error>

namespace {

const QString kEml = QStringLiteral(".eml");

// The n of a name "<base>(<n>)" as the writer makes it (n in plain decimal
// digits, no sign, blank or leading zero), or -1 when the name has no such suffix.
int NameSuffix(const QString& name, QString* base) {
    if (!name.endsWith(QLatin1Char(')')))
        return -1;
    const qsizetype open = name.lastIndexOf(QLatin1Char('('));
    const QString digits = open >= 0 ? name.mid(open + 1, name.size() - open - 2) : QString();
    bool number = false;
    const int n = digits.toInt(&number);
    if (!number || n < 0 || QString::number(n) != digits)
        return -1;
    *base = name.left(open);
    return n;
}

// Document ids are compared in any letter case.
QString IdKey(const QString& documentId) {
    return documentId.trimmed().toUpper();
}

// The header block of a stored message with a line end after its last line,
// where a field that stands last would otherwise not be found.
QString HeaderLines(const QString& path) {
    QString header = IdxFile::NormalizeEmlFile(path);
    if (!header.isEmpty() && !header.endsWith(QStringLiteral("\r\n")))
        header += QStringLiteral("\r\n");
    return header;
}

} // namespace

StoreFolderScan::StoreFolderScan(const QString& folder, DocumentIds ids) {
    const QStringList files =
        QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Unsorted);
    QSet<QString> recorded;
    bool recordsRead = false;
    for (const QString& file : files) {
        if (!file.endsWith(kEml))
            continue;
        const QString name = file.chopped(kEml.size());
        Taken(name);
        if (ids == DocumentIds::Read) {
            if (const QString id = MimeDecoder::DocumentId(HeaderLines(PlatformPaths::Join(folder, file)));
                !id.isEmpty())
                m_documentIds.insert(IdKey(id));
        }
        if (!recordsRead) {
            recorded = IdxFile::RecordNames(folder);
            recordsRead = true;
        }
        // Records of older writers name the file with the field separator made a blank.
        if (!recorded.contains(name) && !recorded.contains(IdxFile::CleanField(name)))
            Recover(folder, name);
    }
    m_listed = true;
}

int StoreFolderScan::FirstFreeSuffix(const QString& base) {
    const auto names = m_taken.find(base);
    if (names == m_taken.end() || !names->plain)
        return -1;
    // Names are only ever added, so the lowest free suffix only moves up.
    while (names->suffixes.contains(names->lowestFree))
        ++names->lowestFree;
    return names->lowestFree;
}

void StoreFolderScan::Taken(const QString& name) {
    m_taken[name].plain = true;
    QString base;
    if (const int n = NameSuffix(name, &base); n >= 0)
        m_taken[base].suffixes.insert(n);
}

void StoreFolderScan::Stored(const QString& name, const QString& documentId) {
    Taken(name);
    if (!IdKey(documentId).isEmpty())
        m_documentIds.insert(IdKey(documentId));
}

bool StoreFolderScan::HoldsDocument(const QString& documentId) const {
    return !IdKey(documentId).isEmpty() && m_documentIds.contains(IdKey(documentId));
}

QString StoreFolderScan::RecoveredMessage(const QString& documentId) const {
    return m_recovered.value(IdKey(documentId));
}

void StoreFolderScan::Recover(const QString& folder, const QString& name) {
    const QString path = PlatformPaths::Join(folder, name + kEml);
    const QString header = MimeDecoder::ReadHeaderLines(path);
    const QString documentId = MimeDecoder::DocumentId(header);
    if (documentId.isEmpty())
        return; // not a message of this client: its record is not ours to make
    // The values as the page gave them (untrimmed), so the record is the one the run would have written.
    const QString line = IdxFile::MakeIdxLine(
        name,
        IdxFile::MakeRecipientSummary(MimeDecoder::DecodeHeaderValue(header, QStringLiteral("From")), 0),
        IdxFile::MakeRecipientSummary(MimeDecoder::DecodeHeaderValue(header, QStringLiteral("To")), 0),
        MimeDecoder::GetHeaderValue(header, QStringLiteral("V-Ader-Attach")).trimmed(),
        MimeDecoder::GetHeaderValue(header, QStringLiteral("V-Ader-Date")), QFileInfo(path).size());
    if (const int error = IdxFile::AppendRecord(folder, line, true); error != 0) {
        m_report << QStringLiteral("%1 has no index record and could not get one: %2")
                        .arg(path, QString::fromStdString(std::generic_category().message(error)));
        return;
    }
    m_recovered.insert(IdKey(documentId), name);
    m_report << QStringLiteral("%1 had no index record: given one for document %2").arg(path, documentId);
}
