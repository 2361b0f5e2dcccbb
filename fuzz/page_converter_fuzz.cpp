// A groupware page as any mail sender can shape it, through the whole page converter: parsed, its
// images and attachments fetched, written as a stored message with CreateMime and read back with the
// decoder. Aborts when an attachment or an inline image does not come back byte for byte.
//
// Input: the page is the bytes before the first NUL byte, sent without a Content-Type (so that its META
// decides how they are read); the rest, cut at every "\0\0", are the files the fetcher serves, one per
// resource request in turn (an empty file when there are none).

#include "B64.h"
#include "HtmlPage.h"
#include "MimeDecoder.h"
#include "MimeDocument.h"
#include "PageFetcher.h"
#include "UiPrompt.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

class FakeFetcher : public PageFetcher {
public:
    FakeFetcher(QByteArray page, std::vector<std::string> files)
        : m_page(std::move(page)), m_files(std::move(files)) {}

    // The page for every text request: the document and each of its frames.
    PageFetchResult GetPage(const QString&, const QString&) override {
        PageFetchResult page;
        page.ok = true;
        page.httpStatus = 200;
        page.body = m_page;
        return page;
    }
    Base64FetchResult GetBase64(const QString&, const QString&) override {
        const std::string file = m_files.empty() ? std::string() : m_files[m_next++ % m_files.size()];
        return {true, 200, QByteArray::fromStdString(B64EncodeBytes(file.data(), file.size())), {}};
    }

private:
    QByteArray m_page;
    std::vector<std::string> m_files;
    std::size_t m_next = 0;
};

std::vector<std::string> splitFiles(std::string_view rest) {
    std::vector<std::string> files;
    while (!rest.empty()) {
        const std::size_t cut = rest.find(std::string_view("\0\0", 2));
        files.emplace_back(rest.substr(0, cut));
        if (cut == std::string_view::npos)
            break;
        rest.remove_prefix(cut + 2);
    }
    return files;
}

QByteArray bytesOf(const QByteArray& base64) {
    const std::string bytes =
        B64DecodeString(std::string_view(base64.constData(), std::size_t(base64.size()))).value_or("");
    return QByteArray::fromStdString(bytes);
}

[[noreturn]] void fail(const char* what, const QString& name) {
    std::fprintf(stderr, "%s does not come back byte for byte: %s\n", what, name.toUtf8().constData());
    std::abort();
}

// The decoder keys attachments by their name as read back (trimmed, through UTF-8); two names that read
// back alike leave one entry, so the byte check needs them apart.
bool namesReadBackApart(const QStringList& names) {
    QSet<QString> seen;
    for (const QString& name : names)
        seen.insert(QString::fromUtf8(name.toUtf8()).trimmed());
    return seen.size() == names.size();
}

void checkRoundTrip(const CHtmlPage& page, const MimeDocument& document) {
    for (qsizetype i = 0; i < page.m_arrInlineCid.size(); ++i) {
        const QString id = page.m_arrInlineCid[i].mid(4);
        if (document.GetInlineData(id) != bytesOf(page.m_arrInlineData[i]))
            fail("inline image", id);
    }
    if (page.m_arrAttachData.isEmpty() || !namesReadBackApart(page.m_arrAttachName))
        return;
    if (document.GetAttachmentCount() != page.m_arrAttachName.size())
        fail("attachment count", QString::number(document.GetAttachmentCount()));
    for (qsizetype i = 0; i < page.m_arrAttachName.size(); ++i) {
        const QString name = QString::fromUtf8(page.m_arrAttachName[i].toUtf8()).trimmed();
        if (MimeDecoder::DecodeBase64Text(document.GetAttachmentData(name)) !=
            bytesOf(page.m_arrAttachData[i]))
            fail("attachment", name);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir store;
    static RecordingUiPrompt prompt;
    static ScopedUiPrompt scopedPrompt(prompt);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view pageText = input.substr(0, nul);
    FakeFetcher fetcher(QByteArray(pageText.data(), qsizetype(pageText.size())),
                        nul == std::string_view::npos ? std::vector<std::string>()
                                                      : splitFiles(input.substr(nul + 1)));

    CHtmlPage page;
    page.SetFetcher(&fetcher);
    page.m_bEncodeHeader = 1;
    page.PrepareDocument(QStringLiteral("FUZZ"));
    const QString base = QStringLiteral("http://gw.example");
    if (page.InitMSHTML() != 0 || page.LoadURL(base + QStringLiteral("/mail.nsf/0/FUZZ?OpenDocument")) != 0 ||
        !page.parseHTML(base, QStringLiteral("|"), 0, nullptr))
        return 0;
    QString name;
    qint64 written = 0;
    if (!store.isValid() || !page.CreateMime(store.path(), QStringLiteral("message"), page.m_strDate,
                                             page.m_strHeader, CHtmlPage::QuotedPrintableUtf8(page.m_strBody),
                                             page.m_arrAttachName, page.m_arrAttachData, page.m_arrInlineName,
                                             page.m_arrInlineData, page.m_arrInlineCid, name, written))
        return 0;
    const QString path = QDir(store.path()).filePath(name + QStringLiteral(".eml"));
    MimeDocument document; // no output folder: inline images are kept in memory only
    MimeDecoder().ParseMessage(MimeDecoder::ReadTextFile(path), document);
    QFile::remove(path);
    checkRoundTrip(page, document);
    prompt.boxes.clear();
    return 0;
}
