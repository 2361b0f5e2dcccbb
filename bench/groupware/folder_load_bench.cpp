// Loads three mail folders (1, 1,200 and 2,401 mails, a folder with its two
// sub-folders) from the groupware fixture with 20 ms added to every reply:
// once with the folder-mode reader, and once one request at a time (count,
// then each page, each parsed and delivered before the next request). Prints
// mails per second of both and their ratio per round, then the median of the
// rounds' ratios with the smallest and the largest.
//
// The reader keeps one request in flight per folder; its gain comes from the
// folders' requests overlapping and from parsing beside the next fetch. One at a
// time takes 24 round trips: the folder list, then per folder its count and its
// pages (1, 6 and 13 pages of 200). The reader's longest chain is 16: the list;
// the three counts together; the first folder's page, whose batch it delivers
// before it looks at the other folders' counts again (a count that arrived
// meanwhile is acted on only then); and the largest folder's 13 pages, which take
// turns. That bounds the ratio for these folders near 24 / 16 = 1.5.
//
//   groupware_folder_load_bench [rounds]     (default 7)

#include "CurlEx.h"
#include "GroupwareFixture.h"
#include "MailDirectoryBuilder.h"
#include "RoundSpread.h"
#include "XmlDom.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const std::u16string kCookie = u"SessionId=bench";

std::u16string u16(const std::string& text) {
    return QString::fromStdString(text).toStdU16String();
}

struct Setup {
    GroupwareFixture server;
    std::vector<std::string> folders{"Bench1", "Bench1200", "Bench2401"};
    std::u16string listUrl;
    std::u16string pattern;

    Setup() {
        server.addFolder("Bench1", GroupwareFixture::makeEntries(1, "b1"));
        server.addFolder("Bench1200", GroupwareFixture::makeEntries(1200, "b2"), "Bench1\\Bench1200");
        server.addFolder("Bench2401", GroupwareFixture::makeEntries(2401, "b3"), "Bench1\\Bench2401");
        server.setLatency(std::chrono::milliseconds(20));
        listUrl = u16(server.baseUrl() + GroupwareFixture::folderListPath());
        pattern = u16(server.baseUrl() + GroupwareFixture::viewPattern());
    }
};

std::size_t loadWithReader(const Setup& setup) {
    std::size_t mails = 0;
    MailDirectoryBuilder builder;
    builder.Request(setup.listUrl, kCookie);
    builder.ReadFolders();
    builder.DownloadFolders(u"Bench1", setup.pattern, [&mails](MailMetaData&) { ++mails; });
    return mails;
}

std::unique_ptr<CXmlDom> fetchXml(const std::u16string& url) {
    const CCurlEx::CurlResult result =
        CCurlEx::GetCurlDataString(QString::fromStdU16String(url), QString::fromStdU16String(kCookie));
    auto document = std::make_unique<CXmlDom>();
    if (!result.ok || result.body.empty() || !document->InitXMLDom(QString::fromStdU16String(result.body)))
        return nullptr;
    return document;
}

// The same requests, one after the other, each reply parsed and delivered before the next.
std::size_t loadOneAtATime(const Setup& setup) {
    std::size_t mails = 0;
    if (!fetchXml(setup.listUrl))
        return 0;
    for (const std::string& name : setup.folders) {
        MailDirectory folder;
        folder.SetName(u16(name));
        const std::unique_ptr<CXmlDom> counted = fetchXml(folder.BuildPageUrl(setup.pattern, 0, 0));
        QStringList totals;
        if (!counted || !counted->GetAttributeValues("viewentries", "toplevelentries", totals) ||
            totals.isEmpty())
            return 0;
        const int total = totals.front().toInt();
        for (int start = 0; start < total; start += MailDirectory::kPageSize) {
            const int count = std::min(MailDirectory::kPageSize, total - start);
            const std::unique_ptr<CXmlDom> page = fetchXml(folder.BuildPageUrl(setup.pattern, start, count));
            MailDirectory::ReadMailResult result;
            result.start = start;
            if (page &&
                MailDirectory::ParsePage(*page, result, folder.Name()) == MailDirectory::PageParse::Ok)
                mails += result.entries.size();
        }
    }
    return mails;
}

double mailsPerSecond(const std::function<std::size_t()>& load, std::size_t expected, double& seconds) {
    const Clock::time_point start = Clock::now();
    const std::size_t mails = load();
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (mails != expected) {
        std::fprintf(stderr, "expected %zu mails, got %zu\n", expected, mails);
        std::exit(1);
    }
    return static_cast<double>(mails) / seconds;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::size_t expected = 1 + 1200 + 2401;
    Setup setup;
    loadOneAtATime(setup); // warm-up: libcurl set-up, fixture threads
    std::vector<double> ratios;
    std::printf("%-6s %22s %22s %8s\n", "round", "reader mails/s (s)", "one-at-a-time (s)", "ratio");
    for (int round = 1; round <= rounds; ++round) {
        double readerSeconds = 0;
        double serialSeconds = 0;
        // The sides take turns, and the order flips every round (A B, B A, A B,
        // ...), so that neither side always runs first on a warmer server.
        const bool readerFirst = round % 2 == 1;
        double reader = 0;
        double serial = 0;
        if (readerFirst)
            reader = mailsPerSecond([&] { return loadWithReader(setup); }, expected, readerSeconds);
        serial = mailsPerSecond([&] { return loadOneAtATime(setup); }, expected, serialSeconds);
        if (!readerFirst)
            reader = mailsPerSecond([&] { return loadWithReader(setup); }, expected, readerSeconds);
        ratios.push_back(reader / serial);
        std::printf("%-6d %14.0f (%5.3f) %14.0f (%5.3f) %7.2fx\n", round, reader, readerSeconds, serial,
                    serialSeconds, reader / serial);
    }
    const RoundSpread summary = SpreadOf(ratios);
    std::printf("reader against one request at a time, over %d rounds: median %.2fx (min %.2fx, max %.2fx); "
                "round trips 24 against 16: at most about 1.50x\n",
                rounds, summary.median, summary.min, summary.max);
    CCurlEx::GlobalCleanup();
    return 0;
}
