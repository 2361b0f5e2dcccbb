/*
 * Checks, while holding the store's lock on the root and the message's folder, that a stored
 * message's .eml file and its record in the folder's index are both still present. It stops at the
 * first failing check: the lock, then the file, then the record. That check's reason is written to
 * reason and false is returned.
 */
#include "StoredMessageCheck.h"

#include "IdxFile.h"
#include "PlatformPaths.h"
#include "StoreLocks.h"

#include <QFileInfo>

bool StoredMessageInPlace(const QString& storeRoot, const QString& folder, const QString& fileName,
                          QString* reason, const StoreLock::WaitHook& between) {
    const StoreLocks lock({storeRoot}, {folder}, StoreLock::DefaultWait(), between);
    if (!lock.locked()) {
        *reason = lock.refusal();
        return false;
    }
    // The index names a message without its extension, so ".eml" is added only to find the file on
    // disk.
    const QString message = PlatformPaths::Join(folder, fileName + QStringLiteral(".eml"));
    if (!QFileInfo(message).isFile()) {
        *reason = QStringLiteral("the stored message %1 is gone").arg(message);
        return false;
    }
    if (!IdxFile::HasRecordOf(folder, fileName)) {
        *reason = QStringLiteral("the index of %1 has no record of %2").arg(folder, fileName);
        return false;
    }
    return true;
}
