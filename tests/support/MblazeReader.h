#pragma once
// Reads header fields of stored messages with mblaze's mhdr, a second mail
// reader beside python's email package, with a profile folder of its own.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

// The decoded value of the first field of that name in the message, as mhdr
// prints it (without its line end); a run that fails or does not end within a
// minute fails the test.
inline QString ReadFieldWithMblaze(const QString& path, const QString& field, const QString& profileFolder) {
    QProcess mhdr;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MBLAZE"), profileFolder);
    mhdr.setProcessEnvironment(environment);
    mhdr.start(QStringLiteral("mhdr"), {QStringLiteral("-d"), QStringLiteral("-h"), field, path});
    EXPECT_TRUE(mhdr.waitForFinished(60000));
    EXPECT_EQ(mhdr.exitCode(), 0) << mhdr.readAllStandardError().toStdString();
    QString value = QString::fromUtf8(mhdr.readAllStandardOutput());
    if (value.endsWith(QLatin1Char('\n')))
        value.chop(1);
    return value;
}
