#pragma once

#include <QString>

class QWidget;

// The dialog's title picture, kept in the program's cache folder under a name
// of our own: one file per picture address, named by a hash of the address
// with the suffix of the picture's own format ("<sha-256>.png"). The address
// (any web page can choose it) never names a local file, and only a reply of
// at most kMaxBytes that decodes as a picture is kept.
//
//   const QString file = TitleImageCache::Fetch(this, address, reason);
//   if (!file.isEmpty()) label->setPixmap(QPixmap(file));
class TitleImageCache {
public:
    static constexpr qint64 kMaxBytes = 4 * 1024 * 1024;

    // The cache folder of the title pictures.
    static QString Folder();
    // The kept picture of the address; empty when there is none.
    static QString Find(const QString& address);
    // The kept picture, fetched with the file download dialog first when
    // there is none. Empty when it cannot be had; reason then says why, and a
    // refused reply was shown to the user as a failed title picture.
    static QString Fetch(QWidget* parent, const QString& address, QString& reason);
    // Keeps a fetched file as the address's picture when it decodes as one
    // (its name then gets the format's suffix) and removes it otherwise. The
    // kept path, or empty with the reason.
    static QString Keep(const QString& fetched, const QString& address, QString& reason);

private:
    static QString BaseName(const QString& address);
};
