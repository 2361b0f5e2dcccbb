#pragma once
// Reads stored messages with python3's email package: the tests' independent
// check that mail programs read our messages as we meant them.

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

// Runs script (python source that prints one JSON array) with the message
// paths as its arguments and returns that array; a script that fails or does
// not end within a minute fails the test.
inline QJsonArray ReadWithPython(const char* script, const QStringList& paths) {
    QProcess python;
    python.start(QStringLiteral("python3"),
                 QStringList{QStringLiteral("-c"), QString::fromUtf8(script)} + paths);
    EXPECT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}
