/*
 * Checks whether a message is still stored in the store. The check runs under the store's lock,
 * and the message counts as stored only if its .eml file exists and the folder's side index holds
 * a record naming it. On failure it returns false and writes a readable reason through `reason`.
 */
#include "StoredMessageCheck.h"

#include "IdxFile.h"
#include "PlatformPaths.h"
#include "StoreLock.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Reads the whole side index, drops byte-order marks and splits it into lines. A line matches when
// its third field equals the name after the same cutting and cleaning. If the index cannot be
// opened, there is no record; lines with fewer than three fields never match.
bool hasRecordNaming(const QString& folder, const QString& fileName) {
    QFile index(IdxFile::SideFilePath(folder));
    if (!index.open(QIODevice::ReadOnly))
        return false;
    const QString wanted = IdxFile::CleanField(IdxFile::CutText(fileName, IdxFile::kNameLimit));
    const QString text = QString::fromUtf8(index.readAll()).remove(QChar(0xFEFF));
    for (QStringView line : QStringView(text).split(u'\n')) {
        const auto fields = line.split(IdxFile::kFieldSeparator);
        if (fields.size() > 2 && fields.at(2) == wanted)
            return true;
    }
    return false;
}

} // namespace

bool StoredMessageInPlace(const QString& storeRoot, const QString& folder, const QString& fileName,
                          QString* reason) {
    // Both checks below run while `lock` is in scope. If the lock is refused, its refusal text
    // becomes the reason. `reason` must point somewhere on every failing path.
    const StoreLock lock(storeRoot);
    if (!lock.locked()) {
        *reason = lock.refusal();
        return false;
    }
    const QString message = PlatformPaths::Join(folder, fileName + QStringLiteral(".eml"));
    if (!QFileInfo(message).isFile()) {
        *reason = QStringLiteral("the stored message %1 is gone").arg(message);
        return false;
    }
    if (!hasRecordNaming(folder, fileName)) {
        *reason = QStringLiteral("the index of %1 has no record of %2").arg(folder, fileName);
        return false;
    }
    return true;
}
