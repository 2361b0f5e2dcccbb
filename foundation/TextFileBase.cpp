#include "TextFileBase.h"

#include <QFile>

// Encoding through QFile::encodeName keeps the path the same bytes Qt would use to open that file.
std::filesystem::path CTextFileBase::ToPath(const QString& fileName) {
    return std::filesystem::path(QFile::encodeName(fileName).toStdString());
}
