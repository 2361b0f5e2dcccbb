// The demo's headless path against the program this build made: the script
// installs it, starts the fixture server, works the real window on a virtual
// screen and must leave every document of the sample mailbox in the store.

#include "ProgramRun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString headerValue(const QByteArray& message, const QByteArray& name) {
    for (const QByteArray& line : message.split('\n')) {
        if (line.startsWith(name + ':'))
            return QString::fromUtf8(line.mid(name.size() + 1).trimmed());
        if (line.trimmed().isEmpty())
            break;
    }
    return QString();
}

TEST(DemoEndToEnd, TheHeadlessDemoStoresTheSampleMailbox) {
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const ProgramRun run =
        RunProgram(QStringLiteral("bash"),
                   {QStringLiteral(BRIMVAULT_SOURCE_DIR "/scripts/demo.sh"), "--headless", "--no-build",
                    "--build-dir", QStringLiteral(BRIMVAULT_BINARY_DIR), "--out", out.path()},
                   XProgramEnvironment(), 240000);
    ASSERT_TRUE(run.finished) << run.output.toStdString();
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();

    const QStringList sampleIds =
        QDir(QStringLiteral(BRIMVAULT_SOURCE_DIR "/tools/fixture-server/data/documents"))
            .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QSet<QString> stored;
    QDirIterator messages(out.path() + "/store", {QStringLiteral("*.eml")}, QDir::Files,
                          QDirIterator::Subdirectories);
    while (messages.hasNext()) {
        QFile file(messages.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray message = file.readAll();
        ASSERT_TRUE(message.startsWith("\xEF\xBB\xBF")) << file.fileName().toStdString();
        stored.insert(headerValue(message.mid(3), "V-Ader-UNID"));
    }
    EXPECT_EQ(stored, QSet<QString>(sampleIds.begin(), sampleIds.end()));

    QFile index(out.path() + "/store/demo/Inbox.idx");
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    EXPECT_EQ(index.readAll().count('\n'), sampleIds.size());

    for (const char* shot : {"1-listed", "2-unticked", "3-all-ticked", "4-box-1"}) {
        QFile png(out.path() + "/screenshots/" + shot + ".png");
        ASSERT_TRUE(png.open(QIODevice::ReadOnly)) << shot;
        EXPECT_TRUE(png.read(8).startsWith("\x89PNG")) << shot;
    }
    EXPECT_TRUE(run.output.contains(QStringLiteral("messages stored under"))) << run.output.toStdString();
}

} // namespace
