// Main dialog benchmark, printed as ratios measured side by side in one run:
// - 100 documents (a 50 KB page, 2 images, 1 attachment of 200 KB each) from
//   the groupware fixture server stored by the dialog's download run (list
//   cells, message pumps, index records), beside the capture of the same
//   documents by the page converter alone (load, parse, write). The two sides
//   alternate which goes first in each round; each round gives one ratio, and
//   the median, lowest and highest of them are printed.
// - Folder mode's duplicate check: the same 100 documents, all titled alike,
//   stored by the dialog in folder mode into a folder that already holds 1,000
//   or 4,000 messages of that title (each with its document id and index
//   record), beside the same run into an empty folder. The check reads the
//   folder's document ids once per run, so the ratios stay near one whatever
//   the folder holds.
// - Folder mode with one document: stored into a folder that holds 16,000 or
//   64,000 messages, beside the same run into an empty folder (itself made
//   warm by a run before it). The first run after the folder was filled reads
//   every message's document id and keeps the ids in the user's cache; the
//   runs after it ("warm") find the folder as the run before left it; at
//   16,000, further runs each follow one message another program added.
// - The free-name search: writing a message titled like 10,000 others already
//   in its folder, with the search started at the first name not taken as the
//   run does, and probing every taken name from the plain one, beside the same
//   write into an empty folder.
//
//   maindialog_bench [--one-document] [rounds]     (default 5; --one-document
//   runs only folder mode's one-document runs)

#include "DownDlg.h"
#include "GroupwareFixture.h"
#include "HtmlPage.h"
#include "IdxFile.h"
#include "LanguageResources.h"
#include "PlatformPaths.h"
#include "RoundSpread.h"
#include "StoreFolderScan.h"
#include "UiPrompt.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kDocuments = 100;
constexpr const char* kCookie = "SessionId=bench";

std::string Filler(std::size_t size, char seed) {
    std::string text;
    text.reserve(size);
    while (text.size() < size)
        text += "<p>Line " + std::to_string(text.size()) + " of the weekly report " + seed + ".</p>\n";
    text.resize(size);
    return text;
}

std::string Unid(int i) {
    return "D" + std::to_string(1000 + i);
}

void AddDocuments(GroupwareFixture& server) {
    const std::string body = Filler(50 * 1024, 'a');
    const std::string attachment = Filler(200 * 1024, 'b');
    const std::string image(8 * 1024, '\x7f');
    for (int i = 0; i < kDocuments; ++i) {
        GroupwareFixture::Doc doc;
        doc.unid = Unid(i);
        doc.title = "Report " + std::to_string(i);
        doc.bodyHtml = body + "<img src=\"" + GroupwareFixture::filePath(doc.unid, "a.png") +
                       "\"><img src=\"" + GroupwareFixture::filePath(doc.unid, "b.png") + "\">";
        doc.images = {{"a.png", image, "image/png"}, {"b.png", image + "b", "image/png"}};
        doc.attachments = {{"report.pdf", attachment, "application/pdf"}};
        server.addDocument(std::move(doc));
    }
}

// The page converter alone, as the run drives it for each document.
bool CaptureAlone(const QString& base, const QString& folder) {
    CHtmlPage& page = g_HtmlPage;
    page.m_bRunning = 1;
    page.m_strCookie = QString::fromLatin1(kCookie);
    for (int i = 0; i < kDocuments; ++i) {
        const QString unid = QString::fromStdString(Unid(i));
        page.PrepareDocument(unid);
        QString name;
        qint64 size = 0;
        if (page.InitMSHTML() != 0 ||
            page.LoadURL(base + QString::fromStdString(GroupwareFixture::documentPath(Unid(i))) +
                         QStringLiteral("?OpenDocument")) != 0 ||
            !page.parseHTML(base, QStringLiteral("|"), 0, nullptr) ||
            !page.CreateMime(folder, unid, page.m_strDate, page.m_strHeader,
                             CHtmlPage::QuotedPrintableUtf8(page.m_strBody), page.m_arrAttachName,
                             page.m_arrAttachData, page.m_arrInlineName, page.m_arrInlineData,
                             page.m_arrInlineCid, name, size))
            return false;
    }
    return true;
}

// How the dialog is opened: on the documents with their own titles, or in
// folder mode with every document titled "Report".
enum class Mode { Documents, FolderAlike };

// The dialog opened on the documents first to first + count - 1; one press
// of Download stores them all.
bool DialogRun(const QString& base, const QString& root, const RecordingUiPrompt& prompt,
               Mode mode = Mode::Documents, int first = 0, int count = kDocuments) {
    CDownDlg dialog;
    DownDlgData::LaunchValues values;
    values.userName = QStringLiteral("bench");
    values.host = base;
    values.url = QString::fromLatin1(GroupwareFixture::kDbPath.data(), GroupwareFixture::kDbPath.size());
    values.titlePath = QString::fromStdString(GroupwareFixture::titlePath());
    values.separator = QStringLiteral("|");
    values.rootPath = root;
    values.language = QStringLiteral("ENG");
    if (!dialog.SetLaunchParams(values)) {
        std::printf("the store could not be prepared: %s\n",
                    prompt.boxes.empty() ? "" : qPrintable(prompt.boxes.back().text));
        return false;
    }
    dialog.m_strAuthCookie = QString::fromLatin1(kCookie);
    if (mode == Mode::FolderAlike)
        dialog.m_strType = QStringLiteral("F");
    for (int i = 0; i < count; ++i) {
        const QString unid = QString::fromStdString(Unid(first + i));
        dialog.m_mapIndexUnid[i] = unid;
        dialog.m_mapUnidTitle[unid] =
            mode == Mode::FolderAlike ? QStringLiteral("Report") : QStringLiteral("Report %1").arg(first + i);
    }
    dialog.m_nDocCount = count;
    dialog.show();
    dialog.m_btnDownload->click();
    if (dialog.result() != 1 && !prompt.boxes.empty())
        std::printf("the run did not store every document: %s\n", qPrintable(prompt.boxes.back().text));
    return dialog.result() == 1;
}

double SecondsOf(const std::function<bool()>& work, bool& ok) {
    const auto start = Clock::now();
    ok = work() && ok;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The default folder of a store in root (user "bench") holding `count`
// messages titled "Report", each stored from a document of its own, with
// their index records: what earlier runs of folder mode leave there.
bool FillStoredAlike(const QString& root, int count, std::size_t bodySize = 16 * 1024) {
    const QString folder = root + QStringLiteral("/bench/Inbox");
    QDir().mkpath(folder);
    const QByteArray header =
        "V-Ader-ReadCount:0\r\nV-Ader-Date:2026-12-01 10:00:00\r\nV-Ader-Attach:0\r\n"
        "V-Ader-Ver:3.5\r\nFrom: Kim <kim@example.org>\r\nTo: Lee <lee@example.org>\r\n"
        "Subject: Report\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n";
    const QByteArray body = QByteArray::fromStdString(Filler(bodySize, 'c'));
    QString records;
    for (int i = -1; i < count - 1; ++i) {
        const QString name = i < 0 ? QStringLiteral("Report") : QStringLiteral("Report(%1)").arg(i);
        QFile file(folder + QLatin1Char('/') + name + QStringLiteral(".eml"));
        if (!file.open(QIODevice::WriteOnly) || file.write("\xEF\xBB\xBF" + header + "V-Ader-UNID:S" +
                                                           QByteArray::number(i + 1) + "\r\n\r\n" + body) < 0)
            return false;
        records += QStringLiteral("\uFEFF") +
                   IdxFile::MakeIdxLine(name, {}, {}, QStringLiteral("0"), {}, file.size());
    }
    QFile side(IdxFile::SideFilePath(folder));
    return side.open(QIODevice::WriteOnly) && side.write(records.toUtf8()) >= 0;
}

// Folder mode's one-document run beside many stored messages and beside an
// empty folder, in one store: the full folder steps aside (renamed, so the
// cache still knows it) while the empty one takes its place. Each full run
// stores a document that is new to the folder. Every ratio is divided by an
// empty run made warm by one before it: the first run after the fill, which
// fills the cache; the runs after it ("warm"); and, at the smaller size, runs
// each after another program added one message to the folder.
constexpr int kStoredSizes[] = {16000, 64000};

// What the machine charges for looking at a folder's entries at all: one
// listing, which the scan makes when the folder changed or the cache cannot
// yet trust it (the folder tree makes one more where the folder's link count
// cannot tell that it holds no sub-folder), and the status of every entry
// besides, which a check of every message's size and times would add (the
// scan knows a message by its name and inode instead).
enum class Look { Listing, ListingAndStatus };

bool LookAtEntries(const QString& folder, Look look) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return false;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat info {};
        if (look == Look::ListingAndStatus)
            ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW);
    }
    ::closedir(dir);
    return true;
}

struct OneDocumentFigures {
    double first = 0;
    std::vector<double> warm;
    std::vector<double> changed; // after another program's change
    std::vector<double> empty;   // seconds
    std::vector<double> listing;
    std::vector<double> status;
};

// A mail another program saved into the folder (no document id of this client).
bool AddOutsideMessage(const QString& folder, int n) {
    QFile file(folder + QStringLiteral("/Outside %1.eml").arg(n));
    return file.open(QIODevice::WriteOnly) &&
           file.write("From: other@example.org\r\nSubject: saved elsewhere\r\n\r\nbody\r\n") > 0;
}

bool OneDocumentRatios(const QString& base, const QString& root, const RecordingUiPrompt& prompt, int stored,
                       int rounds, bool outsideChanges, OneDocumentFigures& figures) {
    QDir(root).removeRecursively();
    // Small messages: a scan reads no further than the header lines.
    if (!FillStoredAlike(root, stored, 1024))
        return false;
    // Changes younger than two seconds are read again by the next scan, not cached.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const QString inbox = root + QStringLiteral("/bench/Inbox");
    const QString aside = root + QStringLiteral("/bench/Full");
    const auto emptyRun = [&] {
        bool ok = QDir().rename(inbox, aside) && QFile::rename(inbox + ".idx", aside + ".idx") &&
                  QDir().mkpath(inbox);
        const double seconds =
            SecondsOf([&] { return DialogRun(base, root, prompt, Mode::FolderAlike, 0, 1); }, ok);
        ok = QDir(inbox).removeRecursively() && QFile::remove(inbox + ".idx") &&
             QDir().rename(aside, inbox) && QFile::rename(aside + ".idx", inbox + ".idx") && ok;
        return ok ? seconds : -1;
    };
    bool ok = true;
    int document = 1;
    const auto fullRun = [&] {
        return SecondsOf([&] { return DialogRun(base, root, prompt, Mode::FolderAlike, document++, 1); }, ok);
    };
    // The process's first run pays for what every later run finds warm.
    if (emptyRun() <= 0)
        return false;
    const double full = fullRun();
    const double warmEmpty = emptyRun();
    figures.first = full / warmEmpty;
    for (int round = 0; round < rounds && ok && warmEmpty > 0; ++round) {
        // The sides take turns going first.
        double without = 0;
        double warm = 0;
        double changed = 0;
        const auto fullRuns = [&] {
            warm = fullRun();
            if (outsideChanges) {
                ok = AddOutsideMessage(inbox, round) && ok;
                changed = fullRun();
            }
        };
        if (round % 2 == 0) {
            without = emptyRun();
            fullRuns();
        } else {
            fullRuns();
            without = emptyRun();
        }
        ok = ok && without > 0;
        figures.empty.push_back(without);
        figures.warm.push_back(warm / without);
        if (outsideChanges)
            figures.changed.push_back(changed / without);
        figures.listing.push_back(SecondsOf([&] { return LookAtEntries(inbox, Look::Listing); }, ok) /
                                  without);
        figures.status.push_back(SecondsOf([&] { return LookAtEntries(inbox, Look::ListingAndStatus); }, ok) /
                                 without);
    }
    return ok && warmEmpty > 0;
}

void PrintSpread(const char* what, const std::vector<double>& values) {
    const RoundSpread spread = SpreadOf(values);
    std::printf("  %-38s lowest %6.2f x   median %6.2f x   highest %6.2f x\n", what, spread.min,
                spread.median, spread.max);
}

bool PrintOneDocument(const QString& base, const QString& root, const RecordingUiPrompt& prompt, int rounds) {
    for (const int stored : kStoredSizes) {
        OneDocumentFigures figures;
        const bool outsideChanges = stored == kStoredSizes[0];
        if (!OneDocumentRatios(base, root, prompt, stored, rounds, outsideChanges, figures))
            return false;
        std::printf("folder mode, one document beside %d stored, %zu interleaved rounds (warm empty folder: "
                    "%.1f ms a run, median)\n",
                    stored, figures.warm.size(), SpreadOf(figures.empty).median * 1000);
        std::printf("  first run (fills the cache)            %6.2f x\n", figures.first);
        PrintSpread("warm (the run's own message since)", figures.warm);
        if (outsideChanges)
            PrintSpread("after another program added a message", figures.changed);
        // What the machine charges for looking at every message at all, as a share of the empty run.
        PrintSpread("a listing of the folder alone", figures.listing);
        PrintSpread("a listing and every file's status alone", figures.status);
    }
    return true;
}

constexpr int kCrowd = 10000;
constexpr int kNameWrites = 20;

// A folder holding kCrowd messages of one title: Report.eml, Report(0).eml, ...
void FillCrowd(const QString& folder) {
    QDir().mkpath(folder);
    for (int i = -1; i < kCrowd - 1; ++i) {
        QFile file(folder +
                   (i < 0 ? QStringLiteral("/Report.eml") : QStringLiteral("/Report(%1).eml").arg(i)));
        if (file.open(QIODevice::WriteOnly))
            file.write("x");
    }
}

// kNameWrites messages of the captured page titled "Report", each under a
// free name; with the listing, the search starts where the run starts it. The
// messages written are removed again, so every round finds the same folder.
bool WriteNamed(const QString& folder, bool withListing) {
    CHtmlPage& page = g_HtmlPage;
    StoreFolderScan scan = withListing ? StoreFolderScan(folder) : StoreFolderScan();
    QStringList written;
    bool ok = true;
    for (int i = 0; i < kNameWrites && ok; ++i) {
        QString name;
        qint64 size = 0;
        ok = page.CreateMime(folder, QStringLiteral("Report"), page.m_strDate, page.m_strHeader,
                             CHtmlPage::QuotedPrintableUtf8(page.m_strBody), page.m_arrAttachName,
                             page.m_arrAttachData, page.m_arrInlineName, page.m_arrInlineData,
                             page.m_arrInlineCid, name, size,
                             withListing ? scan.FirstFreeSuffix(QStringLiteral("Report")) : -1);
        scan.Taken(name);
        written << name;
    }
    for (const QString& name : written)
        QFile::remove(folder + QLatin1Char('/') + name + QStringLiteral(".eml"));
    return ok;
}

bool CaptureOne(const QString& base) {
    CHtmlPage& page = g_HtmlPage;
    page.PrepareDocument(QString::fromStdString(Unid(0)));
    return page.InitMSHTML() == 0 &&
           page.LoadURL(base + QString::fromStdString(GroupwareFixture::documentPath(Unid(0))) +
                        QStringLiteral("?OpenDocument")) == 0 &&
           page.parseHTML(base, QStringLiteral("|"), 0, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool oneDocumentOnly = argc > 1 && std::string_view(argv[1]) == "--one-document";
    const int roundsArgument = oneDocumentOnly ? 2 : 1;
    const int rounds = argc > roundsArgument ? std::max(1, std::atoi(argv[roundsArgument])) : 5;

    QTemporaryDir scratch;
    ScopedPlatformRoot platform(scratch.path() + QStringLiteral("/platform"));
    RecordingUiPrompt prompt;
    ScopedUiPrompt scopedPrompt(prompt);
    LanguageResources::refillUiTexts();
    GroupwareFixture server;
    server.setRequiredCookie(kCookie);
    AddDocuments(server);
    const QString base = QString::fromStdString(server.baseUrl());
    // More rounds than the others: one run of one document is short (two full runs a round at most).
    const int oneDocumentRounds = std::min(rounds * 2, (kDocuments - 2) / 2);
    if (oneDocumentOnly) {
        const bool done =
            PrintOneDocument(base, scratch.path() + QStringLiteral("/dialog"), prompt, oneDocumentRounds);
        if (!done)
            std::printf("a run failed\n");
        return done ? 0 : 1;
    }

    std::vector<double> alone;
    std::vector<double> dialog;
    std::vector<double> ratios;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
        const QString folder = scratch.path() + QStringLiteral("/alone%1").arg(round);
        QDir().mkpath(folder);
        // The settings keep the store's place, so every round gets it emptied.
        const QString root = scratch.path() + QStringLiteral("/dialog");
        QDir(root).removeRecursively();
        const auto converter = [&] { return SecondsOf([&] { return CaptureAlone(base, folder); }, ok); };
        const auto run = [&] { return SecondsOf([&] { return DialogRun(base, root, prompt); }, ok); };
        // Each side goes first in every other round, so that neither always finds the caches warm.
        double a = 0;
        double d = 0;
        if (round % 2 == 0) {
            a = converter();
            d = run();
        } else {
            d = run();
            a = converter();
        }
        alone.push_back(a);
        dialog.push_back(d);
        ratios.push_back(d / a);
    }

    // Folder mode: an empty folder, then 1,000 and 4,000 stored messages of the title.
    const int storedAlike[] = {1000, 4000};
    std::vector<double> alikeEmpty;
    std::vector<double> alikeRatios[2];
    for (int round = 0; round < rounds && ok; ++round) {
        // The store's place the settings keep, emptied for every run.
        const QString root = scratch.path() + QStringLiteral("/dialog");
        const auto runWith = [&](int count) {
            QDir(root).removeRecursively();
            ok = FillStoredAlike(root, count) && ok;
            return SecondsOf([&] { return DialogRun(base, root, prompt, Mode::FolderAlike); }, ok);
        };
        const double e = runWith(0);
        alikeEmpty.push_back(e);
        for (int i = 0; i < 2; ++i)
            alikeRatios[i].push_back(runWith(storedAlike[i]) / e);
    }

    const QString crowded = scratch.path() + QStringLiteral("/crowded");
    const QString empty = scratch.path() + QStringLiteral("/empty");
    FillCrowd(crowded);
    QDir().mkpath(empty);
    g_HtmlPage.m_strCookie = QString::fromLatin1(kCookie);
    ok = ok && CaptureOne(base);
    std::vector<double> listed;
    std::vector<double> probed;
    std::vector<double> alone1;
    for (int round = 0; round < rounds && ok; ++round) {
        const double e = SecondsOf([&] { return WriteNamed(empty, true); }, ok);
        listed.push_back(SecondsOf([&] { return WriteNamed(crowded, true); }, ok) / e);
        probed.push_back(SecondsOf([&] { return WriteNamed(crowded, false); }, ok) / e);
        alone1.push_back(e);
    }
    if (!ok) {
        std::printf("a run failed\n");
        return 1;
    }

    const RoundSpread ratio = SpreadOf(ratios);
    std::printf("%d documents (50 KB page, 2 images, 200 KB attachment), %d interleaved rounds\n", kDocuments,
                rounds);
    std::printf("  page converter alone   %8.1f documents/s (median)\n", kDocuments / SpreadOf(alone).median);
    std::printf("  dialog's download run  %8.1f documents/s (median)\n",
                kDocuments / SpreadOf(dialog).median);
    std::printf("  run / converter, per round: median %5.2f x   lowest %5.2f x   highest %5.2f x\n",
                ratio.median, ratio.min, ratio.max);
    std::printf("folder mode, %d documents titled alike (empty folder: %.1f documents/s, median)\n",
                kDocuments, kDocuments / SpreadOf(alikeEmpty).median);
    for (int i = 0; i < 2; ++i) {
        const RoundSpread spread = SpreadOf(alikeRatios[i]);
        std::printf(
            "  beside %5d stored of the title         median %6.2f x   lowest %6.2f x   highest %6.2f x\n",
            storedAlike[i], spread.median, spread.min, spread.max);
    }
    const RoundSpread fromListing = SpreadOf(listed);
    const RoundSpread fromPlain = SpreadOf(probed);
    std::printf("one message written beside %d of the same title (empty folder: %.2f ms a message, median)\n",
                kCrowd, SpreadOf(alone1).median * 1000 / kNameWrites);
    std::printf(
        "  search from the first free name (run)   median %6.2f x   lowest %6.2f x   highest %6.2f x\n",
        fromListing.median, fromListing.min, fromListing.max);
    std::printf(
        "  every taken name probed from the plain  median %6.2f x   lowest %6.2f x   highest %6.2f x\n",
        fromPlain.median, fromPlain.min, fromPlain.max);
    if (!PrintOneDocument(base, scratch.path() + QStringLiteral("/dialog"), prompt, oneDocumentRounds)) {
        std::printf("a run failed\n");
        return 1;
    }
    return 0;
}
