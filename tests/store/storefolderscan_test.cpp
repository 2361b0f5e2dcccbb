// One listing of a store folder: where the free-name search starts, and the
// records given to messages of this client that had none.

#include "IdxFile.h"
#include "MimeWriter.h"
#include "StoreFolderScan.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

void put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The first of base, base(0), base(1), ... that names no file of the folder.
QString FirstFreeOnDisk(const QString& folder, const QString& base) {
    QString name = base;
    for (int n = 0; QFile::exists(folder + "/" + name + ".eml"); ++n)
        name = base + QStringLiteral("(%1)").arg(n);
    return name;
}

// The name a message titled "Invoice" gets beside the names already taken:
// the first of Invoice, Invoice(0), Invoice(1), ... that is free. A title that
// itself ends in "(n)" takes only its own name, and the search starts at the
// first free name, not past the highest taken.
TEST(StoreFolderScanTest, AMessageGetsTheFirstFreeNameOfItsTitle) {
    const struct {
        std::vector<const char*> taken;
        const char* wanted;
        const char* stored;
    } cases[] = {
        {{}, "Invoice", "Invoice"},
        {{"Invoice(20240305)"}, "Invoice", "Invoice"},
        {{"Invoice", "Invoice(20240305)"}, "Invoice", "Invoice(0)"},
        {{"Invoice", "Invoice(99999)", "Invoice(100000)"}, "Invoice", "Invoice(0)"},
        {{"Invoice(4)"}, "Invoice", "Invoice"},
        {{"Invoice", "Invoice(0)", "Invoice(1)"}, "Invoice", "Invoice(2)"},
        {{"Invoice", "Invoice(0)", "Invoice(2)"}, "Invoice", "Invoice(1)"},
        {{"Invoice", "Invoice(00)", "Invoice(+0)", "Invoice( 0)", "Invoice(x)"}, "Invoice", "Invoice(0)"},
        {{"Invoice", "Invoice (0)"}, "Invoice", "Invoice(0)"},
        {{"Invoice(20240305)"}, "Invoice(20240305)", "Invoice(20240305)(0)"},
        {{"Invoice", "Invoice(0)"}, "Invoice(0)", "Invoice(0)(0)"},
    };
    for (const auto& c : cases) {
        QTemporaryDir tmp;
        for (const char* name : c.taken)
            put(tmp.path() + "/" + name + ".eml", "x");
        put(tmp.path() + "/" + c.wanted + ".txt", "not a message");
        StoreFolderScan scan(tmp.path());
        MimeMessageInput input;
        input.folder = tmp.path();
        input.fileName = c.wanted;
        input.firstSuffix = scan.FirstFreeSuffix(c.wanted);
        const MimeWriteResult written = MimeWriter().CreateMime(input);
        EXPECT_EQ(written.name.toStdString(), c.stored)
            << "beside " << c.taken.size() << " names: " << written.error.toStdString();
        if (!written.ok)
            continue;
        // With the name noted, the next message of the title gets the next free one.
        scan.Taken(written.name);
        input.firstSuffix = scan.FirstFreeSuffix(c.wanted);
        const QString expected = FirstFreeOnDisk(tmp.path(), c.wanted);
        EXPECT_EQ(MimeWriter().CreateMime(input).name.toStdString(), expected.toStdString());
    }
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
    EXPECT_TRUE(records.endsWith(QString("\uFEFF0") + sep + "1" + sep + "left" + sep + "김민수 <m@x>" + sep +
                                 "J <j@x>" + sep + "2026-12-01 10:00" + sep +
                                 IdxFile::SizeText(QFile(folder + "/left.eml").size()) + "\n"))
        << records.toStdString();
    EXPECT_EQ(records.count('\n'), 3);
    // A second listing finds every message of this client recorded.
    EXPECT_TRUE(StoreFolderScan(folder).Report().isEmpty());
}

} // namespace
