// Main dialog benchmark, printed as a ratio measured side by side in one run:
// 100 documents (a 50 KB page, 2 images, 1 attachment of 200 KB each) from the
// groupware fixture server stored by the dialog's download run (list cells,
// message pumps, index lines), beside the capture of the same documents by the
// page converter alone (load, parse, write). The ratio is the dialog's overhead.
//
//   maindialog_bench [rounds]     (default 3; the best round of each counts)

#include "DownDlg.h"
#include "GroupwareFixture.h"
#include "HtmlPage.h"
#include "IdxFile.h"
#include "LanguageResources.h"
#include "PlatformPaths.h"
#include "UiPrompt.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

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

// The index lines alone: one durable append per stored message, as the run
// makes it before a message may be deleted on the server.
bool IndexLinesAlone(const QString& folder) {
    for (int i = 0; i < kDocuments; ++i)
        if (!IdxFile::MakeIdxFile(folder, IdxFile::MakeIdxLine(QStringLiteral("Report %1").arg(i), "a", "b",
                                                               "1", "2026-12-01", 300 * 1024)))
            return false;
    return true;
}

// The dialog opened on the documents; one press of Download stores them all.
bool DialogRun(const QString& base, const QString& root, const RecordingUiPrompt& prompt) {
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
    for (int i = 0; i < kDocuments; ++i) {
        const QString unid = QString::fromStdString(Unid(i));
        dialog.m_mapIndexUnid[i] = unid;
        dialog.m_mapUnidTitle[unid] = QStringLiteral("Report %1").arg(i);
    }
    dialog.m_nDocCount = kDocuments;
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

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    QTemporaryDir scratch;
    ScopedPlatformRoot platform(scratch.path() + QStringLiteral("/platform"));
    RecordingUiPrompt prompt;
    ScopedUiPrompt scopedPrompt(prompt);
    LanguageResources::refillUiTexts();
    GroupwareFixture server;
    server.setRequiredCookie(kCookie);
    AddDocuments(server);
    const QString base = QString::fromStdString(server.baseUrl());

    double alone = 1e30;
    double dialog = 1e30;
    double index = 1e30;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
        const QString folder = scratch.path() + QStringLiteral("/alone%1").arg(round);
        QDir().mkpath(folder);
        alone = std::min(alone, SecondsOf([&] { return CaptureAlone(base, folder); }, ok));
        // The settings keep the store's place, so every round gets it emptied.
        const QString root = scratch.path() + QStringLiteral("/dialog");
        QDir(root).removeRecursively();
        dialog = std::min(dialog, SecondsOf([&] { return DialogRun(base, root, prompt); }, ok));
        index = std::min(index, SecondsOf([&] { return IndexLinesAlone(folder); }, ok));
    }
    if (!ok) {
        std::printf("a run failed\n");
        return 1;
    }
    std::printf("%d documents (50 KB page, 2 images, 200 KB attachment), best of %d rounds\n", kDocuments,
                rounds);
    std::printf("  page converter alone   %8.1f documents/s\n", kDocuments / alone);
    std::printf("  dialog's download run  %8.1f documents/s   %5.2f x the converter's time\n",
                kDocuments / dialog, dialog / alone);
    std::printf("  of which index lines   %8.1f ms              the run without them: %5.2f x\n",
                index * 1000, (dialog - index) / alone);
    return 0;
}
