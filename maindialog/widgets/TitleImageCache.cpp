/*
 * Keeps title pictures in a cache folder, one file per address, named by the SHA-256 hex of the
 * trimmed address plus the suffix of the picture's decoded format. Fetch first looks for a kept
 * file with Find. Otherwise it downloads into the bare hash name, with no suffix, and hands that
 * file to Keep. Keep decodes the file and renames it to its suffixed name, or deletes it. Only
 * suffixed files count as kept, so a download that is not yet checked is never found.
 */
#include "TitleImageCache.h"

#include "HttpDownloadDlg.h"
#include "PlatformPaths.h"
#include "UiMessageTable.h"
#include "UiPrompt.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

namespace {

// Enough for any title picture; a bigger one is refused before it is decoded.
constexpr int kAllocationLimitMb = 64;

} // namespace

QString TitleImageCache::Folder() {
    return PlatformPaths::Join(PlatformPaths::CacheDir(), QStringLiteral("TitleImages"));
}

QString TitleImageCache::BaseName(const QString& address) {
    // Trimmed, so addresses that differ only in surrounding blanks share one file.
    return QString::fromLatin1(
        QCryptographicHash::hash(address.trimmed().toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString TitleImageCache::Find(const QString& address) {
    const QDir folder(Folder());
    // The pattern needs a dot after the hash, so the unsuffixed download is skipped. Sorted by
    // name, the first of several formats wins.
    const QStringList kept = folder.entryList({BaseName(address) + QStringLiteral(".*")},
                                              QDir::Files | QDir::NoSymLinks, QDir::Name);
    return kept.isEmpty() ? QString() : folder.filePath(kept.front());
}

QString TitleImageCache::Fetch(QWidget* parent, const QString& address, QString& reason) {
    if (const QString kept = Find(address); !kept.isEmpty())
        return kept;
    if (!PlatformPaths::MakePath(Folder())) {
        reason = QStringLiteral("the cache folder %1 cannot be made").arg(Folder());
        return QString();
    }
    const QString fetched = PlatformPaths::Join(Folder(), BaseName(address));
    if (!CHttpDownloadDlg::DownloadFileWithDialog(parent, address, fetched, kMaxBytes)) {
        reason = QStringLiteral("the download failed");
        return QString();
    }
    const QString kept = Keep(fetched, address, reason);
    if (kept.isEmpty())
        ShowMessage(g_uiMessages.MsgTitleImageFailed + QLatin1Char('\n') + reason, QStringLiteral("Info"),
                    UiPrompt::Ok, UiPrompt::Information);
    return kept;
}

QString TitleImageCache::Keep(const QString& fetched, const QString& address, QString& reason) {
    QImageReader reader(fetched);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(kAllocationLimitMb);
    // The format comes from the bytes, not the address. It is lower-cased so one format always
    // gets one suffix, and checked because it becomes part of the file name.
    const QString format = QString::fromLatin1(reader.format()).toLower();
    const bool picture =
        !reader.read().isNull() && !format.isEmpty() && PlatformPaths::IsSafeComponent(format);
    if (!picture) {
        reason = QStringLiteral("the reply is not a picture (%1)").arg(reader.errorString());
        QFile::remove(fetched);
        return QString();
    }
    const QString kept = PlatformPaths::Join(Folder(), BaseName(address) + QLatin1Char('.') + format);
    // QFile::rename does not replace an existing file, so an older copy in the same format is
    // removed first.
    QFile::remove(kept);
    if (!QFile::rename(fetched, kept)) {
        reason = QStringLiteral("the picture cannot be kept as %1").arg(kept);
        QFile::remove(fetched);
        return QString();
    }
    return kept;
}
