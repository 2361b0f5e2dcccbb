// One listing of a store folder: where the free-name search starts, and the
// records given to messages of this client that had none.

#include "IdxFile.h"
#include "StoreFolderScan.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(StoreFolderScanTest, TheSearchStartsPastTheHighestSuffixTaken) {
    QTemporaryDir tmp;
    for (const char* name : {"a.eml", "b(0).eml", "b(7).eml", "b(x).eml", "c (3).eml", "d.txt", ".e.eml"})
        put(tmp.path() + "/" + name, "x");
    StoreFolderScan scan(tmp.path());
    const struct {
        const char* base;
        int first;
    } cases[] = {{"a", 0}, {"b", 8}, {"b(x)", 0}, {"c ", 4}, {"c (3)", 0}, {"d", -1}, {".e", 0}, {"new", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(scan.FirstFreeSuffix(c.base), c.first) << c.base;
    scan.Taken("new");
    scan.Taken("b(8)");
    EXPECT_EQ(scan.FirstFreeSuffix("new"), 0);
    EXPECT_EQ(scan.FirstFreeSuffix("b"), 9);
}

// Folder mode's duplicate check: a document is found by the id in the header
// of any message of the folder, whatever its name, and by the ids the run
// notes as it stores.
TEST(StoreFolderScanTest, DocumentsStoredUnderAnyNameAreFound) {
    QTemporaryDir tmp;
    const QString folder = tmp.path() + "/Inbox";
    ASSERT_TRUE(QDir().mkpath(folder + "/sub"));
    const struct {
        const char* file;
        QByteArray bytes;
    } files[] = {
        {"weekly.eml", "\xEF\xBB\xBFV-Ader-ReadCount:0\r\nV-Ader-UNID:AB12\r\n\r\nbody\r\n"},
        {"title changed since(3).eml", "\xEF\xBB\xBFV-Ader-ReadCount:0\r\nv-ader-unid: cd34 \r\n\r\nx"},
        {"older.eml", "\xEF\xBB\xBFX-Brimvault-ReadCount:0\r\nX-Brimvault-UNID:EF56\r\n\r\nx"},
        {"last line.eml", "Subject: s\r\nV-Ader-UNID:IJ90"},
        {"in body.eml", "From: x@y\r\n\r\nV-Ader-UNID:GH78\r\n"},
        {"notes.txt", "V-Ader-UNID:KL12\r\n\r\n"},
        {"sub/inner.eml", "\xEF\xBB\xBFV-Ader-ReadCount:0\r\nV-Ader-UNID:MN34\r\n\r\nx"},
    };
    for (const auto& f : files)
        put(folder + "/" + f.file, f.bytes);

    StoreFolderScan scan(folder, StoreFolderScan::DocumentIds::Read);
    const StoreFolderScan namesOnly(folder);
    const struct {
        const char* id;
        bool held;
    } cases[] = {{"AB12", true},  {"ab12", true},  {"CD34", true},  {"EF56", true}, {"IJ90", true},
                 {"GH78", false}, {"KL12", false}, {"MN34", false}, {"AB1", false}, {"", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(scan.HoldsDocument(c.id), c.held) << c.id;
        EXPECT_FALSE(namesOnly.HoldsDocument(c.id)) << c.id;
    }
    scan.Stored("weekly(0)", "op56");
    EXPECT_TRUE(scan.HoldsDocument("OP56"));
    EXPECT_EQ(scan.FirstFreeSuffix("weekly"), 1);
}

TEST(StoreFolderScanTest, OwnMessagesWithoutARecordGetOne) {
    QTemporaryDir tmp;
    const QString folder = tmp.path() + "/Inbox";
    ASSERT_TRUE(QDir().mkpath(folder));
    put(folder + "/left.eml",
        "\xEF\xBB\xBFV-Ader-ReadCount:0\r\nV-Ader-Date:2026-12-01 10:00\r\nV-Ader-Attach:1\r\n"
        "V-Ader-UNID:ab12\r\nFrom: =?UTF-8?B?6rmA66+87IiY?= <m@x>\r\nTo: \"J\" <j@x>\r\n"
        "\r\nbody\r\n");
    put(folder + "/indexed.eml", "\xEF\xBB\xBFV-Ader-UNID:CD34\r\n\r\nbody\r\n");
    // Named with the field separator by an older writer, whose record has a blank there.
    const QString older = QString("plan") + QChar(IdxFile::kFieldSeparator) + "review";
    put(folder + "/" + older + ".eml", "\xEF\xBB\xBFV-Ader-UNID:EF56\r\n\r\nbody\r\n");
    put(folder + "/foreign.eml", "From: x@y\r\n\r\nbody\r\n");
    for (const QString& name : {QString("indexed"), older})
        ASSERT_TRUE(IdxFile::MakeIdxFile(folder, IdxFile::MakeIdxLine(name, "", "", "0", "", 1)));

    const StoreFolderScan scan(folder);
    EXPECT_EQ(scan.RecoveredMessage("AB12"), "left");
    EXPECT_EQ(scan.RecoveredMessage("cd34"), "");
    EXPECT_EQ(scan.Report().size(), 1);
    const QString sep(QChar(IdxFile::kFieldSeparator));
    QFile side(IdxFile::SideFilePath(folder));
    ASSERT_TRUE(side.open(QIODevice::ReadOnly));
    const QString records = QString::fromUtf8(side.readAll());
    EXPECT_TRUE(records.endsWith(QString("\uFEFF0") + sep + "1" + sep + "left" + sep + " 김민수 <m@x>" + sep +
                                 " J <j@x>" + sep + "2026-12-01 10:00" + sep +
                                 IdxFile::SizeText(QFile(folder + "/left.eml").size()) + "\n"))
        << records.toStdString();
    EXPECT_EQ(records.count('\n'), 3);
    // A second listing finds every message of this client recorded.
    EXPECT_TRUE(StoreFolderScan(folder).Report().isEmpty());
}

} // namespace
