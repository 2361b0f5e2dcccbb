// The user's cache of a store folder's document ids as a folder scan reads it:
// a planted cache file next to a small folder, whatever it holds, never makes
// the scan count a document the folder does not hold, and a scan that read
// every message knows every document. The input is the cache file's text after
// its two folder lines, with these stand-ins for what the fuzzer cannot know:
// $L the folder's listing digest, $T its modification time, $O where the line
// starts, $S where the first state line starts (or this one), $N the time
// now, $K0..$K3 the inode of the message m0..m3. Its first
// byte chooses what happens around the scan: the folder's time is put an hour
// back first, as a folder nobody changed for long has it (8); another program
// adds a message after the cache was written (1); the run stores one (2); and
// a second scan follows (4). Each scan is also asked for free names, which a
// folder taken as unchanged answers from the cache's names.

#include "DocumentIdCache.h"
#include "IdxFile.h"
#include "PlatformPaths.h"
#include "StoreFolderScan.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum Step : std::uint8_t { kOtherProgramAdds = 1, kRunStores = 2, kScanAgain = 4, kQuietFolder = 8 };

const char* const kIds[] = {"ID0", "ID1", "ID2", "ID3", "LATE1", "NEW1", "OTHER1", "FORGED", ""};

struct Fixture {
    QString root;
    QString folder;

    Fixture() {
        char base[] = "/tmp/document-id-cache-scan-XXXXXX";
        root = QString::fromLocal8Bit(::mkdtemp(base));
        PlatformPaths::Override(PlatformPaths::UnderRoot(root + "/platform"));
        DocumentIdCache::SetSettlingTime(std::chrono::nanoseconds(0));
        folder = root + "/kim/Inbox";
        QDir().mkpath(folder);
        QDir().mkpath(root + "/kim/Other");
        for (int i = 0; i < 4; ++i)
            Put(QStringLiteral("m%1").arg(i), QStringLiteral("ID%1").arg(i).toUtf8());
        Put("plain", "");
        Write(root + "/kim/Other/x.eml", Message("OTHER1"));
        // Not a message of the folder: a link to another folder's message.
        ::symlink("../Other/x.eml", QFile::encodeName(folder + "/link.eml").constData());
    }

    ~Fixture() {
        PlatformPaths::Reset();
        QDir(root).removeRecursively();
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    static QByteArray Message(const QByteArray& id) {
        const QByteArray header = id.isEmpty() ? QByteArray("From: a@b\r\n") : "V-Ader-UNID:" + id + "\r\n";
        return "\xEF\xBB\xBFV-Ader-ReadCount:0\r\n" + header + "\r\nbody\r\n";
    }
    static void Write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            std::abort();
    }
    void Put(const QString& name, const QByteArray& id) const {
        Write(folder + "/" + name + ".eml", Message(id));
    }
    void Remove(const QString& name) const { QFile::remove(folder + "/" + name + ".eml"); }

    struct stat Status(const QString& path) const {
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            std::abort();
        return info;
    }
    std::uint64_t Listing() const {
        std::uint64_t listing = 0;
        DIR* dir = ::opendir(QFile::encodeName(folder).constData());
        while (const dirent* entry = dir ? ::readdir(dir) : nullptr) {
            const QByteArray name(entry->d_name);
            if (name.endsWith(".eml") && entry->d_type == DT_REG)
                listing += DocumentIdCache::ListingHash(name, entry->d_ino);
        }
        if (dir)
            ::closedir(dir);
        return listing;
    }
    void PutFolderTimeBack() const {
        timespec times[] = {{0, UTIME_OMIT}, {}};
        ::clock_gettime(CLOCK_REALTIME, &times[1]);
        times[1].tv_sec -= 3600;
        ::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0);
    }
    std::uint64_t BirthMark() const {
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const std::uint64_t mark = fd >= 0 ? DocumentIdCache::BirthMark(fd) : 0;
        if (fd >= 0)
            ::close(fd);
        return mark;
    }
    static std::int64_t Ns(const timespec& time) {
        return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    }

    // The cache file of the folder: the input's text with its stand-ins filled in.
    void PlantCache(QByteArrayView text) const {
        const struct stat info = Status(folder);
        QByteArray bytes = "brimvault document ids 4\nfolder " + QByteArray::number(quint64(info.st_dev)) +
                           ' ' + QByteArray::number(quint64(info.st_ino)) + ' ' +
                           QByteArray::number(BirthMark()) + '\n';
        // The folder stays as it is while its cache is written: its stand-ins are read once.
        const QByteArray listing = QByteArray::number(Listing());
        const QByteArray modified = QByteArray::number(Ns(info.st_mtim));
        QByteArray keys[4];
        for (int i = 0; i < 4; ++i)
            keys[i] = QByteArray::number(quint64(Status(folder + QStringLiteral("/m%1.eml").arg(i)).st_ino));
        qint64 firstState = -1;
        for (qsizetype start = 0; start < text.size();) {
            qsizetype end = text.indexOf('\n', start);
            end = end < 0 ? text.size() : end + 1;
            QByteArray line = text.sliced(start, end - start).toByteArray();
            if (firstState < 0 && line.startsWith("state "))
                firstState = bytes.size();
            line.replace("$L", listing);
            line.replace("$T", modified);
            timespec now{};
            ::clock_gettime(CLOCK_REALTIME, &now);
            line.replace("$N", QByteArray::number(Ns(now)));
            line.replace("$O", QByteArray::number(bytes.size()));
            line.replace("$S", QByteArray::number(firstState < 0 ? bytes.size() : firstState));
            for (int i = 0; i < 4; ++i)
                line.replace("$K" + QByteArray::number(i), keys[i]);
            bytes += line;
            start = end;
        }
        const QString file = PlatformPaths::Join(
            PlatformPaths::CacheDir(),
            QStringLiteral("document-ids/%1-%2").arg(quint64(info.st_dev)).arg(quint64(info.st_ino)));
        QDir().mkpath(file.section('/', 0, -2));
        Write(file, bytes);
    }
};

// Never a document the folder does not hold; every one it holds once every message was read. The free
// names asked for are read from the cache's lines when the folder is taken as unchanged.
void Check(StoreFolderScan& scan, const QSet<QByteArray>& held, int messages) {
    if (!scan.Listed())
        std::abort();
    for (const char* base : {"m", "m0", "plain", "new"})
        scan.FirstFreeSuffix(base);
    for (const char* id : kIds) {
        const bool holds = scan.HoldsDocument(QString::fromUtf8(id));
        if (holds != held.contains(id) && (holds || scan.MessagesRead() == messages))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Fixture fixture;
    if (size == 0)
        return 0;
    const std::uint8_t steps = data[0];
    QSet<QByteArray> held{"ID0", "ID1", "ID2", "ID3"};
    int messages = 5;
    if (steps & kQuietFolder)
        fixture.PutFolderTimeBack();
    fixture.PlantCache(QByteArrayView(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1)));
    if (steps & kOtherProgramAdds) {
        fixture.Put("late", "LATE1");
        held.insert("LATE1");
        ++messages;
    }
    StoreFolderScan scan(fixture.folder, StoreFolderScan::DocumentIds::Read);
    Check(scan, held, messages);
    if (steps & kRunStores) {
        scan.BeforeStore();
        fixture.Put("new", "NEW1");
        scan.Stored("new", "NEW1");
        held.insert("NEW1");
        ++messages;
        Check(scan, held, -1);
    }
    if (steps & kScanAgain) {
        StoreFolderScan again(fixture.folder, StoreFolderScan::DocumentIds::Read);
        Check(again, held, messages);
    }
    fixture.Remove("late");
    fixture.Remove("new");
    QFile::remove(IdxFile::SideFilePath(fixture.folder));
    return 0;
}
