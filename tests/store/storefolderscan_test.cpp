// One listing of a store folder: where the free-name search starts, and the
// records given to messages of this client that had none.

#include "AtomicFile.h"
#include "DocumentIdCache.h"
#include "IdxFile.h"
#include "MimeDecoder.h"
#include "MimeWriter.h"
#include "PlatformPaths.h"
#include "StoreFolderScan.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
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

// A message of this client left without its record (a run ended between
// naming it and appending its record) gets one from the next scan, with or
// without the document ids.
TEST(StoreFolderScanTest, OwnMessagesWithoutARecordGetOne) {
    for (const auto ids : {StoreFolderScan::DocumentIds::Skip, StoreFolderScan::DocumentIds::Read}) {
        SCOPED_TRACE(ids == StoreFolderScan::DocumentIds::Read ? "with document ids" : "names only");
        QTemporaryDir tmp;
        const ScopedPlatformRoot platform(tmp.path() + "/platform");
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

        const StoreFolderScan scan(folder, ids);
        EXPECT_EQ(scan.RecoveredMessage("AB12"), "left");
        EXPECT_EQ(scan.RecoveredMessage("cd34"), "");
        EXPECT_EQ(scan.Report().size(), 1);
        const QString sep(QChar(IdxFile::kFieldSeparator));
        QFile side(IdxFile::SideFilePath(folder));
        ASSERT_TRUE(side.open(QIODevice::ReadOnly));
        const QString records = QString::fromUtf8(side.readAll());
        EXPECT_TRUE(records.endsWith(QString("\uFEFF0") + sep + "1" + sep + "left" + sep + "김민수 <m@x>" +
                                     sep + "J <j@x>" + sep + "2026-12-01 10:00" + sep +
                                     IdxFile::SizeText(QFile(folder + "/left.eml").size()) + "\n"))
            << records.toStdString();
        EXPECT_EQ(records.count('\n'), 3);
        // A second listing finds every message of this client recorded.
        EXPECT_TRUE(StoreFolderScan(folder, ids).Report().isEmpty());
    }
}

// The document ids of folder mode's duplicate check come from the user's
// cache: a scan of a folder nobody changed reads no message, and one of a
// changed folder reads the header lines only of messages that are new or
// changed. What another program does between two scans is seen all the same.
class DocumentIdCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(folder));
        // Changes are seen by the message's key alone, also right after they were made.
        DocumentIdCache::SetSettlingTime(std::chrono::nanoseconds(0));
        for (int i = 0; i < 5; ++i)
            putMessage(QStringLiteral("m%1").arg(i), QStringLiteral("ID%1").arg(i));
    }
    void TearDown() override { DocumentIdCache::SetSettlingTime(std::chrono::seconds(2)); }
    // The folder made again, with no cache of the folder before it.
    void freshFolder() {
        QDir(folder).removeRecursively();
        QDir(PlatformPaths::CacheDir()).removeRecursively();
        SetUp();
    }

    void putMessage(const QString& name, const QString& id, const QByteArray& body = "body") {
        put(folder + "/" + name + ".eml",
            "\xEF\xBB\xBFV-Ader-ReadCount:0\r\nV-Ader-UNID:" + id.toUtf8() + "\r\n\r\n" + body + "\r\n");
    }
    StoreFolderScan scan() const { return StoreFolderScan(folder, StoreFolderScan::DocumentIds::Read); }
    timespec folderTime() const {
        struct stat info {};
        EXPECT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
        return info.st_mtim;
    }
    // Gives the folder this modification time, as a change in the same clock tick would leave it.
    void setFolderTime(const timespec& time) const {
        const timespec times[] = {{0, UTIME_OMIT}, time};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0), 0);
    }
    // Moves the folder's time, as a change of its entries by another program does.
    void moveFolderTime() const {
        timespec earlier = folderTime();
        earlier.tv_sec -= 3600;
        setFolderTime(earlier);
    }
    // The cache files of the user.
    QStringList cacheFiles() const {
        QStringList files;
        QDirIterator it(PlatformPaths::CacheDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        return files;
    }

    QTemporaryDir tmp;
    ScopedPlatformRoot platform{tmp.path() + "/platform"};
    QString folder = tmp.path() + "/kim/Inbox";
};

TEST_F(DocumentIdCacheTest, UnchangedMessagesAreNotReadAgain) {
    // Names in another order than their ids, and ids one the start of another.
    putMessage("a", "ID9");
    putMessage("b", "ID");
    putMessage("c", "ID10");
    EXPECT_EQ(scan().MessagesRead(), 8);
    const StoreFolderScan again = scan();
    EXPECT_EQ(again.MessagesRead(), 0);
    for (const char* id : {"id0", "ID1", "id2", "ID3", "ID4", "ID9", "ID", "ID10"})
        EXPECT_TRUE(again.HoldsDocument(id)) << id;
    for (const char* id : {"ID5", "I", "ID11", "ID100", ""})
        EXPECT_FALSE(again.HoldsDocument(id)) << id;
    // The cache is the user's, never a file of the store.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 8);
    EXPECT_EQ(cacheFiles().size(), 1);
}

TEST_F(DocumentIdCacheTest, ChangesByAnotherProgramBetweenScansAreSeen) {
    const struct {
        const char* change;
        std::function<void()> make;
        std::vector<const char*> held;
        std::vector<const char*> gone;
        int read;
    } cases[] = {
        {"added", [this] { putMessage("new", "NEW1"); }, {"NEW1", "ID0"}, {}, 1},
        {"replaced under its name",
         [this] {
             putMessage("next", "REPL1");
             ASSERT_TRUE(::rename(QFile::encodeName(folder + "/next.eml"),
                                  QFile::encodeName(folder + "/m1.eml")) == 0);
         },
         {"REPL1", "ID0"},
         {"ID1"},
         1},
        // Its name and inode stay: the id it no longer carries is checked
        // against it, also once the folder changed; the one it now carries is
        // not read while the cache knows the message.
        {"rewritten in place", [this] { putMessage("m1", "OTHER1", "a longer body"); }, {"ID0"}, {"ID1"}, 0},
        {"rewritten in place, then the folder changed",
         [this] {
             putMessage("m1", "OTHER1", "a longer body");
             moveFolderTime();
         },
         {"ID0"},
         {"ID1"},
         0},
        {"removed", [this] { ASSERT_TRUE(QFile::remove(folder + "/m1.eml")); }, {"ID0"}, {"ID1"}, 0},
        {"renamed",
         [this] { ASSERT_TRUE(QFile::rename(folder + "/m1.eml", folder + "/r.eml")); },
         {"ID1"},
         {},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        freshFolder();
        EXPECT_EQ(scan().MessagesRead(), 5);
        c.make();
        const StoreFolderScan after = scan();
        EXPECT_EQ(after.MessagesRead(), c.read);
        for (const char* id : c.held)
            EXPECT_TRUE(after.HoldsDocument(id)) << id;
        for (const char* id : c.gone)
            EXPECT_FALSE(after.HoldsDocument(id)) << id;
    }
}

// A message read while it could still be being written (changed within the
// settling time before the scan) is not kept with its inode: the next scan
// reads it again, though its folder's time and listing stayed as they were.
TEST_F(DocumentIdCacheTest, AMessageChangedJustBeforeAScanIsReadAgain) {
    DocumentIdCache::SetSettlingTime(std::chrono::seconds(2));
    moveFolderTime();
    EXPECT_EQ(scan().MessagesRead(), 5);
    putMessage("m1", "ID9");
    const StoreFolderScan after = scan();
    EXPECT_EQ(after.MessagesRead(), 5);
    EXPECT_TRUE(after.HoldsDocument("ID9"));
    EXPECT_FALSE(after.HoldsDocument("ID1"));
}

// A change within the same clock tick as the scan before it leaves the
// folder's time as that scan saw it; its listing tells the change all the same.
TEST_F(DocumentIdCacheTest, AChangeThatKeepsTheFolderTimeIsSeen) {
    const struct {
        const char* change;
        std::function<void()> make;
        const char* held;
        const char* gone;
        int read;
    } cases[] = {
        {"added", [this] { putMessage("new", "NEW1"); }, "NEW1", "", 1},
        {"removed", [this] { ASSERT_TRUE(QFile::remove(folder + "/m1.eml")); }, "ID0", "ID1", 0},
        {"replaced under its name",
         [this] {
             putMessage("next", "REPL1");
             ASSERT_EQ(
                 ::rename(QFile::encodeName(folder + "/next.eml"), QFile::encodeName(folder + "/m1.eml")), 0);
         },
         "REPL1", "ID1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        freshFolder();
        EXPECT_EQ(scan().MessagesRead(), 5);
        const timespec scanned = folderTime();
        c.make();
        setFolderTime(scanned);
        const StoreFolderScan after = scan();
        EXPECT_EQ(after.MessagesRead(), c.read);
        EXPECT_TRUE(after.HoldsDocument(c.held));
        EXPECT_FALSE(after.HoldsDocument(c.gone));
    }
}

// A message the run stores joins the cache, so the next run reads nothing;
// unless another program changed the folder too: the next run reads what it
// added, and not the run's message.
TEST_F(DocumentIdCacheTest, MessagesTheRunStoresJoinTheCache) {
    for (const bool otherProgram : {false, true}) {
        SCOPED_TRACE(otherProgram ? "another program added a message too" : "only the run stored");
        freshFolder();
        StoreFolderScan run = scan();
        EXPECT_EQ(run.MessagesRead(), 5);
        if (otherProgram)
            putMessage("other", "OTHER1");
        putMessage("new", "NEW1");
        run.Stored("new", "new1");
        const StoreFolderScan next = scan();
        EXPECT_EQ(next.MessagesRead(), otherProgram ? 1 : 0);
        EXPECT_TRUE(next.HoldsDocument("NEW1"));
        EXPECT_EQ(next.HoldsDocument("OTHER1"), otherProgram);
        EXPECT_TRUE(next.HoldsDocument("ID4"));
    }
}

// A damaged cache, or one made for a folder that had this path before, is
// not used: the scan reads every message and makes the cache again.
TEST_F(DocumentIdCacheTest, ADamagedOrForeignCacheIsMadeAgain) {
    EXPECT_EQ(scan().MessagesRead(), 5);
    const QStringList files = cacheFiles();
    ASSERT_EQ(files.size(), 1);
    QFile cache(files[0]);
    ASSERT_TRUE(cache.open(QIODevice::ReadOnly));
    const QByteArray bytes = cache.readAll();
    cache.close();
    const std::function<void()> damages[] = {
        [&] { put(files[0], bytes.left(bytes.size() / 2)); },
        [&] { put(files[0], bytes + "x"); },
        [&] { put(files[0], QByteArray(bytes.size(), '\0')); },
        [&] {
            // Another folder in its place, with messages of the same names.
            QDir(folder).removeRecursively();
            SetUp();
        },
    };
    for (const auto& damage : damages) {
        damage();
        const StoreFolderScan rebuilt = scan();
        EXPECT_EQ(rebuilt.MessagesRead(), 5);
        EXPECT_TRUE(rebuilt.HoldsDocument("ID3"));
        EXPECT_EQ(scan().MessagesRead(), 0);
    }
}

// The cache is a file any program of the user may write. An entry naming a
// path, or a name the listing does not show as a message (a link to another
// folder's message), never counts; neither does an id the cache gives a real
// message under its real key, until the message, read, carries it.
TEST_F(DocumentIdCacheTest, APlantedCacheEntryNeverMakesADuplicate) {
    const QString other = tmp.path() + "/kim/Other";
    ASSERT_TRUE(QDir().mkpath(other));
    put(other + "/x.eml", "V-Ader-UNID:OTHER1\r\n\r\nbody\r\n");
    ASSERT_EQ(::symlink("../Other/x.eml", QFile::encodeName(folder + "/link.eml").constData()), 0);
    EXPECT_EQ(scan().MessagesRead(), 5);
    const QStringList files = cacheFiles();
    ASSERT_EQ(files.size(), 1);
    QFile cache(files[0]);
    ASSERT_TRUE(cache.open(QIODevice::ReadOnly));
    const std::optional<DocumentIdCache::Content> scanned = DocumentIdCache::Parse(cache.readAll());
    cache.close();
    ASSERT_TRUE(scanned);
    const auto plant = [&](const QByteArray& name, const QByteArray& id, std::uint64_t inode) {
        DocumentIdCache::Content planted = *scanned;
        planted.entries.insert(name, {inode, id});
        put(files[0], DocumentIdCache::Format(planted));
    };
    for (const char* name : {"../Other/x.eml", "link.eml"}) {
        SCOPED_TRACE(name);
        plant(name, "OTHER1", 0);
        const StoreFolderScan planted = scan();
        EXPECT_FALSE(planted.HoldsDocument("OTHER1"));
        EXPECT_TRUE(planted.HoldsDocument("ID1"));
    }
    plant("m1.eml", "FORGED", scanned->entries.value("m1.eml").inode);
    putMessage("new", "NEW1");
    const StoreFolderScan changed = scan();
    EXPECT_EQ(changed.MessagesRead(), 1);
    EXPECT_FALSE(changed.HoldsDocument("FORGED"));
    EXPECT_TRUE(changed.HoldsDocument("NEW1"));
    EXPECT_TRUE(changed.HoldsDocument("ID2"));
}

// A folder whose time is older, by more than the settling time, than the
// moment the cache last saw it whole is taken as the cache describes it
// without a listing, as git's index trusts a file older than itself: the
// free-name search takes the names the cache knows. A message another program
// puts there while restoring the folder's time is then not seen (the writer
// never replaces a file all the same); what the cache names still counts only
// once read.
TEST_F(DocumentIdCacheTest, AFolderQuietSinceTheCacheSawItIsNotListed) {
    moveFolderTime();
    EXPECT_EQ(scan().MessagesRead(), 5);
    const timespec quiet = folderTime();
    putMessage("hidden", "HIDDEN1");
    ASSERT_TRUE(QFile::remove(folder + "/m2.eml"));
    setFolderTime(quiet);
    StoreFolderScan unlisted = scan();
    EXPECT_EQ(unlisted.MessagesRead(), 0);
    EXPECT_FALSE(unlisted.HoldsDocument("HIDDEN1"));
    EXPECT_FALSE(unlisted.HoldsDocument("ID2"));
    EXPECT_TRUE(unlisted.HoldsDocument("ID1"));
    EXPECT_EQ(unlisted.FirstFreeSuffix("m1"), 0);
    EXPECT_EQ(unlisted.FirstFreeSuffix("m"), -1);
    EXPECT_EQ(unlisted.FirstFreeSuffix("hidden"), -1);
    EXPECT_EQ(unlisted.MessagesRead(), 0);
}

// The run's own message leaves the folder in a state it trusts as it trusted
// the one before, when nobody changed the folder since that one: the next
// run does not list it either. A change by another program after the scan
// leaves the run's state to be checked by the next run's listing.
TEST_F(DocumentIdCacheTest, AStoreIntoAQuietFolderKeepsItQuiet) {
    for (const bool otherProgram : {false, true}) {
        SCOPED_TRACE(otherProgram ? "another program added a message after the scan" : "only the run stored");
        freshFolder();
        moveFolderTime();
        EXPECT_EQ(scan().MessagesRead(), 5);
        StoreFolderScan run = scan();
        ASSERT_EQ(run.MessagesRead(), 0);
        if (otherProgram)
            putMessage("other", "OTHER1");
        run.BeforeStore();
        putMessage("m0(0)", "NEW1");
        run.Stored("m0(0)", "NEW1");
        EXPECT_EQ(run.FirstFreeSuffix("m0"), 1);
        // A message planted with the folder's time kept shows whether the next run lists the folder.
        const timespec stored = folderTime();
        putMessage("hidden", "HIDDEN1");
        setFolderTime(stored);
        const StoreFolderScan next = scan();
        EXPECT_EQ(next.MessagesRead(), otherProgram ? 2 : 0);
        EXPECT_EQ(next.HoldsDocument("HIDDEN1"), otherProgram);
        EXPECT_EQ(next.HoldsDocument("OTHER1"), otherProgram);
        EXPECT_TRUE(next.HoldsDocument("NEW1"));
        EXPECT_TRUE(next.HoldsDocument("ID4"));
        StoreFolderScan names = scan();
        EXPECT_EQ(names.FirstFreeSuffix("m0"), 1);
        EXPECT_EQ(names.FirstFreeSuffix("hidden"), otherProgram ? 0 : -1);
    }
}

// A run that stored a message notes the names of its title taken from the
// first on, so that the next run into the quiet folder starts its name search
// there instead of reading every name the cache knows; a name another program
// took since is skipped by the writer, and one it freed is taken again.
TEST_F(DocumentIdCacheTest, TheNameSearchStartsWhereTheLastRunLeftIt) {
    // Enough messages that the lines added stay a small part of the cache file, which is not written whole.
    for (int i = 5; i < 300; ++i)
        putMessage(QStringLiteral("m%1").arg(i), QStringLiteral("ID%1").arg(i));
    for (const char* name : {"Report", "Report(0)", "Report(1)"})
        putMessage(name, QStringLiteral("R-%1").arg(name));
    moveFolderTime();
    EXPECT_EQ(scan().MessagesRead(), 303);
    const auto writeReport = [this](StoreFolderScan& run) {
        MimeMessageInput input;
        input.folder = folder;
        input.fileName = "Report";
        input.firstSuffix = run.FirstFreeSuffix("Report");
        run.BeforeStore();
        const MimeWriteResult written = MimeWriter().CreateMime(input);
        run.Stored(written.name, "NEW-" + written.name);
        return written.name;
    };
    StoreFolderScan run = scan();
    EXPECT_EQ(writeReport(run), "Report(2)");
    putMessage("Report(3)", "OTHER3");
    moveFolderTime();
    EXPECT_EQ(scan().MessagesRead(), 1);
    StoreFolderScan next = scan();
    EXPECT_EQ(next.MessagesRead(), 0);
    EXPECT_EQ(next.FirstFreeSuffix("Report"), 3);
    EXPECT_EQ(writeReport(next), "Report(4)");
    ASSERT_TRUE(QFile::remove(folder + "/Report(0).eml"));
    moveFolderTime();
    EXPECT_EQ(scan().MessagesRead(), 0);
    StoreFolderScan freed = scan();
    EXPECT_EQ(writeReport(freed), "Report(0)");
    EXPECT_EQ(writeReport(freed), "Report(5)");
    ASSERT_TRUE(QFile::remove(folder + "/Report.eml"));
    moveFolderTime();
    EXPECT_EQ(scan().MessagesRead(), 0);
    StoreFolderScan plainFreed = scan();
    EXPECT_EQ(writeReport(plainFreed), "Report");
}

// A writer's temporary file in the folder (one being written, or left by a
// killed writer) keeps the folder from being taken as unchanged: every scan
// lists it while the file is there, and the first file written there removes
// it once it is stale. A folder taken as unchanged holds no such file, so the
// writer does not look at the whole folder for one.
TEST_F(DocumentIdCacheTest, AFolderWithAWritersFileIsListedUntilTheFileGoes) {
    const auto writeOld = [](const QString& path) {
        put(path, "half a message");
        timespec times[] = {{0, UTIME_OMIT}, {}};
        ::clock_gettime(CLOCK_REALTIME, &times[1]);
        times[1].tv_sec -= 7200;
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    };
    // A message planted with the folder's time kept shows whether a scan lists the folder.
    const auto listedByTheNextScan = [this](const QString& name) {
        const timespec kept = folderTime();
        putMessage(name, name.toUpper());
        setFolderTime(kept);
        return scan().HoldsDocument(name.toUpper());
    };
    const QString left = folder + "/.m9.eml.0123456789abcdef.tmp";
    writeOld(left);
    moveFolderTime();
    EXPECT_EQ(scan().MessagesRead(), 5);
    EXPECT_TRUE(listedByTheNextScan("planted1"));
    EXPECT_TRUE(listedByTheNextScan("planted2"));
    ASSERT_EQ(AtomicFile::WriteWhole(PlatformPaths::ToFs(folder + "/written.eml"), "x"), 0);
    EXPECT_FALSE(QFile::exists(left));
    moveFolderTime();
    EXPECT_EQ(scan().MessagesRead(), 1);
    EXPECT_FALSE(listedByTheNextScan("planted3"));

    const QString other = tmp.path() + "/kim/Other";
    ASSERT_TRUE(QDir().mkpath(other));
    folder = other;
    SetUp();
    moveFolderTime();
    EXPECT_EQ(scan().MessagesRead(), 5);
    const timespec kept = folderTime();
    const QString hidden = folder + "/.m8.eml.0123456789abcdef.tmp";
    writeOld(hidden);
    setFolderTime(kept);
    EXPECT_EQ(scan().MessagesRead(), 0);
    ASSERT_EQ(AtomicFile::WriteWhole(PlatformPaths::ToFs(folder + "/written.eml"), "x"), 0);
    EXPECT_TRUE(QFile::exists(hidden));
}

// A scan reads the head of a message for its id; a head that does not hold
// the whole header block as the writer writes it has the message read whole,
// so the id found is always the one the whole message gives.
TEST_F(DocumentIdCacheTest, TheIdIsTheOneTheWholeMessageGives) {
    const QByteArray bom = "\xEF\xBB\xBF";
    QByteArray longHeader = bom + "V-Ader-ReadCount:0\r\n";
    while (longHeader.size() < 5000)
        longHeader += "X-Pad: " + QByteArray(70, 'p') + "\r\n";
    const struct {
        const char* name;
        QByteArray bytes;
        const char* id;
    } cases[] = {
        {"header past the head", longHeader + "V-Ader-UNID:LONG1\r\n\r\nbody", "LONG1"},
        {"header lines ending in LF", bom + "V-Ader-ReadCount:0\nV-Ader-UNID:LF1\n\nbody", "LF1"},
        {"bare CR line ends", bom + "V-Ader-ReadCount:0\rV-Ader-UNID:CR1\r\rbody", "CR1"},
        {"an older writer's field name", bom + "X-Brimvault-ReadCount:0\r\nX-Brimvault-UNID:OLD1\r\n\r\n",
         "OLD1"},
        {"no read-count field", bom + "Subject: x\r\nV-Ader-UNID: RAW1 \r\n\r\n", "RAW1"},
        {"UTF-8 in the header", bom + "Subject: \xED\x9A\x8C\r\nV-Ader-UNID:KO1\r\n\r\n", "KO1"},
        {"a UTF-8 id", bom + "V-Ader-ReadCount:0\r\nV-Ader-UNID:\xED\x9A\x8C\r\n\r\n", "\xED\x9A\x8C"},
        {"no byte-order mark", "V-Ader-ReadCount:0\r\nV-Ader-UNID:ANSI1\r\n\r\n", "ANSI1"},
        {"the id in the body only", bom + "V-Ader-ReadCount:0\r\n\r\nV-Ader-UNID:BODY1\r\n", ""},
        {"id as the last line of the file", bom + "V-Ader-ReadCount:0\r\nV-Ader-UNID:LAST1", "LAST1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        QDir(PlatformPaths::CacheDir()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + "/message.eml";
        put(path, c.bytes);
        QString whole = IdxFile::NormalizeEmlFile(path);
        if (!whole.isEmpty() && !whole.endsWith("\r\n"))
            whole += "\r\n";
        ASSERT_EQ(MimeDecoder::DocumentId(whole), QString::fromUtf8(c.id));
        const StoreFolderScan scanned = scan();
        EXPECT_EQ(scanned.MessagesRead(), 1);
        for (const char* id :
             {"LONG1", "LF1", "CR1", "OLD1", "RAW1", "KO1", "\xED\x9A\x8C", "ANSI1", "BODY1", "LAST1"})
            EXPECT_EQ(scanned.HoldsDocument(id), qstrcmp(id, c.id) == 0) << id;
    }
}

// A scan of a changed folder adds the entries of the messages it read at the
// end of the cache file instead of writing it whole; once messages that are
// gone make a large part of it, the file is written whole again.
TEST_F(DocumentIdCacheTest, AChangedFolderAddsToTheCacheFile) {
    for (int i = 5; i < 100; ++i)
        putMessage(QStringLiteral("m%1").arg(i), QStringLiteral("ID%1").arg(i));
    EXPECT_EQ(scan().MessagesRead(), 100);
    const QStringList files = cacheFiles();
    ASSERT_EQ(files.size(), 1);
    const auto cacheFile = [&] {
        QFile cache(files[0]);
        EXPECT_TRUE(cache.open(QIODevice::ReadOnly));
        struct stat info {};
        EXPECT_EQ(::fstat(cache.handle(), &info), 0);
        return std::pair{info.st_ino, cache.readAll()};
    };
    const auto [inode, bytes] = cacheFile();
    putMessage("new", "NEW1");
    // Replaced through a new file, as writers that never leave a message half written do.
    putMessage("next", "OTHER3");
    ASSERT_EQ(::rename(QFile::encodeName(folder + "/next.eml"), QFile::encodeName(folder + "/m3.eml")), 0);
    ASSERT_TRUE(QFile::remove(folder + "/m4.eml"));
    moveFolderTime();
    EXPECT_EQ(scan().MessagesRead(), 2);
    const auto [appendedInode, appended] = cacheFile();
    EXPECT_EQ(appendedInode, inode);
    EXPECT_TRUE(appended.startsWith(bytes));
    StoreFolderScan next = scan();
    EXPECT_EQ(next.MessagesRead(), 0);
    for (const char* id : {"NEW1", "OTHER3", "ID99"})
        EXPECT_TRUE(next.HoldsDocument(id)) << id;
    EXPECT_FALSE(next.HoldsDocument("ID3"));
    EXPECT_FALSE(next.HoldsDocument("ID4"));
    // The folder is quiet: the names are the cache's, the one gone too.
    EXPECT_EQ(next.FirstFreeSuffix("m4"), -1);
    EXPECT_EQ(next.FirstFreeSuffix("m3"), 0);
    EXPECT_EQ(next.FirstFreeSuffix("new"), 0);
    // The line added for the replaced message holds over its first one, also once the file grew again.
    putMessage("another", "ANOTHER1");
    moveFolderTime();
    EXPECT_EQ(scan().MessagesRead(), 1);
    StoreFolderScan grown = scan();
    EXPECT_EQ(grown.MessagesRead(), 0);
    EXPECT_EQ(grown.FirstFreeSuffix("m3"), 0);
    EXPECT_TRUE(grown.HoldsDocument("OTHER3"));
    for (int i = 10; i < 100; ++i)
        ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/m%1.eml").arg(i)));
    const StoreFolderScan fewer = scan();
    EXPECT_EQ(fewer.MessagesRead(), 0);
    EXPECT_FALSE(fewer.HoldsDocument("ID20"));
    EXPECT_NE(cacheFile().first, inode);
    EXPECT_EQ(scan().MessagesRead(), 0);
}

// Another program may cut the cache file short in place (a copy onto it)
// while a run uses it: the run goes on with what it read, and the next scan
// makes the cache again.
TEST_F(DocumentIdCacheTest, ACacheCutShortWhileARunUsesItIsNoFault) {
    EXPECT_EQ(scan().MessagesRead(), 5);
    const QStringList files = cacheFiles();
    ASSERT_EQ(files.size(), 1);
    StoreFolderScan run = scan();
    ASSERT_EQ(run.MessagesRead(), 0);
    ASSERT_EQ(::truncate(QFile::encodeName(files[0]).constData(), 0), 0);
    EXPECT_TRUE(run.HoldsDocument("ID3"));
    EXPECT_FALSE(run.HoldsDocument("ID7"));
    putMessage("new", "NEW1");
    run.Stored("new", "NEW1");
    const StoreFolderScan next = scan();
    EXPECT_EQ(next.MessagesRead(), 6);
    EXPECT_TRUE(next.HoldsDocument("NEW1"));
    EXPECT_TRUE(next.HoldsDocument("ID3"));
}

// The cache file's bytes: what Format writes, and lines added after it as
// Add and Save write them, are read back whole; anything else is no cache at
// all.
TEST(DocumentIdCacheFormatTest, OnlyWhatFormatAndAddWriteIsRead) {
    DocumentIdCache::Content content{
        2049, 77, 4000000000, {}, {UINT64_MAX, INT64_MIN}, INT64_MAX, DocumentIdCache::Basis::Stored};
    content.entries.insert("a b\n.eml", {1, "ID 1"});
    content.entries.insert("\xff.eml", {UINT64_MAX, ""});
    const QByteArray bytes = DocumentIdCache::Format(content);
    EXPECT_EQ(DocumentIdCache::Parse(bytes), content);
    // Lines added later: the later line of a name holds, with the state that ends them.
    const QByteArray added = "0 %FF.eml NEW\ngone a%20b%0A.eml\ntaken a%20b 3\n";
    // Each state line names where it starts, and where the first one does.
    const auto stateLine = [&](qsizetype offset, qsizetype sortedEnd) {
        return "state " + QByteArray::number(offset) + " " + QByteArray::number(sortedEnd) + " 5 6 7 2\n";
    };
    const qsizetype sortedEnd = bytes.lastIndexOf("state ");
    const QByteArray grown = bytes + added + stateLine(bytes.size() + added.size(), sortedEnd);
    DocumentIdCache::Content after = content;
    after.entries["\xff.eml"] = {0, "NEW"};
    after.entries.remove("a b\n.eml");
    after.state = {5, 6};
    after.notedNs = 7;
    after.basis = DocumentIdCache::Basis::Unsettled;
    EXPECT_EQ(DocumentIdCache::Parse(grown), after);
    QList<QByteArray> lines = bytes.split('\n');
    lines.swapItemsAt(2, 3);
    const QByteArray folderLines = bytes.left(bytes.indexOf('\n', bytes.indexOf('\n') + 1) + 1);
    const QByteArray damaged[] = {
        bytes.chopped(1),
        bytes + "x",
        lines.join('\n'), // entries Format writes sorted by id
        bytes + added,
        bytes + added + stateLine(bytes.size() + added.size() + 1, sortedEnd),
        bytes + added + stateLine(bytes.size() + added.size(), sortedEnd + 1),
        // A gone line among the sorted entries.
        folderLines + "gone a%20b%0A.eml\n" + bytes.sliced(folderLines.size()),
        // A state line before the last naming another end of the sorted entries.
        [&] {
            const QByteArray block = bytes + added + stateLine(bytes.size() + added.size(), sortedEnd + 1);
            return block + stateLine(block.size(), sortedEnd);
        }(),
        // A state line naming the second entry as where the sorted ones end: they end at a state line.
        bytes.left(sortedEnd) + stateLine(sortedEnd, bytes.indexOf('\n', folderLines.size()) + 1),
        QByteArray(bytes).replace(" 2049 ", " 02049 "),
        QByteArray(bytes).replace(" 77 4000000000\n", " 77\n"),
        QByteArray(bytes).replace(" 4000000000\n", " 18446744073709551616\n"),
        QByteArray(bytes).replace("\n1 a%20b", "\n01 a%20b"),
        QByteArray(bytes).replace("\n1 a%20b", "\n+1 a%20b"),
        QByteArray(bytes).replace("\n1 a%20b", "\n1 1 a%20b"),
        QByteArray(bytes).replace("%0A", "%0a"),
        QByteArray(bytes).replace("ID%201", "ID%311"),
        QByteArray(bytes).replace("state ", "state 0"),
        QByteArray(bytes).replace("18446744073709551615 ", "18446744073709551616 "),
        QByteArray(bytes).replace("brimvault document ids 4", "brimvault document ids 3"),
        // A basis the file has no word for.
        QByteArray(bytes).replace(" 1\n", " 3\n"),
        QByteArray(bytes).replace(" 1\n", " -1\n"),
        // A path, and a name of no message (each as long as the name it replaces).
        QByteArray(bytes).replace("a%20b%0A.eml", "..%2F..a.eml"),
        QByteArray(bytes).replace("a%20b%0A.eml", "a%20b%0A.emx"),
        bytes + "gone ..%2F..a.eml\n" + stateLine(bytes.size() + 18, sortedEnd),
        // Names taken from the first on, of no title or no count.
        bytes + "taken  3\n" + stateLine(bytes.size() + 9, sortedEnd),
        bytes + "taken a -1\n" + stateLine(bytes.size() + 11, sortedEnd),
    };
    for (const QByteArray& bad : damaged)
        EXPECT_FALSE(DocumentIdCache::Parse(bad)) << bad.toStdString();
}

} // namespace
