/*
 * Reads one mail folder from a groupware view in pages and turns each page's rows into mail
 * metadata. BeginOpen sends a request for zero entries, and FinishOpen reads the announced total
 * from the reply. StartReads then launches page reads on their own threads, one batch per call.
 * RequestInTurn passes a turn counter from page to page, so requests go out one at a time in start
 * order while earlier replies are still being parsed. TakeFinishedBatch collects the batches in
 * the order they were started, and it routes page errors into a mutex-guarded failure list that
 * TakeFailures hands over. A weak run token can cancel the whole run.
 */
#include "MailDirectory.h"

#include "CharHelper.h"
#include "FormatHelpers.h"
#include "UrlQuery.h"

#include <climits>
#include <exception>
#include <system_error>

namespace {

const char* const kEntryPath = "viewentries/viewentry";

// The folder name as one URL component: unreserved characters and a few harmless
// ones stay, everything else (also "%", "&", "?", "#", "/" and blanks) is
// percent-encoded as UTF-8, so the name cannot change the address around it.
std::u16string encodeComponent(const std::u16string& text) {
    // "é", for example, becomes its UTF-8 bytes C3 A9 and is written as "%C3%A9", and "a/b"
    // becomes "a%2Fb".
    static const std::string keep = "-._~!$'()*,;:@";
    static const char hex[] = "0123456789ABCDEF";
    std::u16string encoded;
    for (unsigned char c : CCharHelper::WideToUtf8(text)) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           (c != 0 && keep.find(static_cast<char>(c)) != std::string::npos);
        if (plain) {
            encoded += static_cast<char16_t>(c);
        } else {
            encoded += u'%';
            encoded += static_cast<char16_t>(hex[c >> 4]);
            encoded += static_cast<char16_t>(hex[c & 0x0F]);
        }
    }
    return encoded;
}

std::u16string replaceAll(std::u16string text, const std::u16string& search,
                          const std::u16string& replacement) {
    // Searching resumes after the inserted text, so a replacement that itself contains the search
    // text cannot loop forever.
    for (std::size_t at = text.find(search); at != std::u16string::npos;
         at = text.find(search, at + replacement.size()))
        text.replace(at, search.size(), replacement);
    return text;
}

// Leading blanks, an optional sign and digits; anything else gives 0. Clamped to int.
// A view reply, with or without entries (a login page or an error page is none).
bool isViewListing(const CXmlDom& document) {
    QString text;
    return document.GetSingleNodeText("viewentries", text);
}

// Examples: " 1234 " gives 1234, "12abc" gives 12, "-5" gives 0, and a longer run of digits gives
// INT_MAX.
int parseCount(const QString& text) {
    const std::string digits = text.trimmed().toStdString();
    std::size_t i = 0;
    bool negative = false;
    if (i < digits.size() && (digits[i] == '+' || digits[i] == '-'))
        negative = digits[i++] == '-';
    long long value = 0;
    for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i) {
        value = value * 10 + (digits[i] - '0');
        // Clamping inside the loop keeps the value from growing past what long long can hold,
        // however many digits follow.
        if (value > INT_MAX)
            value = INT_MAX;
    }
    return negative ? 0 : static_cast<int>(value);
}

} // namespace

MailDirectory::MailDirectory() = default;

MailDirectory::~MailDirectory() {
    // Each page task captures this, so every thread must finish while all members are still alive,
    // before any member is destroyed.
    DrainBatches();
}

void MailDirectory::DrainBatches() {
    for (Batch& batch : batches) {
        for (std::future<PageResult>& future : batch) {
            if (future.valid())
                future.wait();
        }
    }
}

void MailDirectory::SetPath(const std::u16string& folderPath) {
    // Backslashes are not in the invalid set, so they survive: "Mail\\A:B" becomes path "Mail\\A
    // B", leaf "A B" and parent "Mail".
    path = ReplaceInvalidPathChars(folderPath, u' ');
    const std::size_t last = path.rfind(u'\\');
    leaf = last == std::u16string::npos ? path : path.substr(last + 1);
    parentPath = last == std::u16string::npos ? std::u16string() : path.substr(0, last);
}

void MailDirectory::CollectNames(std::vector<std::u16string>& names) const {
    // Depth first without recursion: a deep folder list cannot exhaust the stack.
    std::vector<const MailDirectory*> stack{this};
    while (!stack.empty()) {
        const MailDirectory* folder = stack.back();
        stack.pop_back();
        names.push_back(folder->name);
        for (auto child = folder->children.rbegin(); child != folder->children.rend(); ++child)
            stack.push_back(child->get());
    }
}

// The cookie argument is ignored and the folder's own cookie is always sent; an empty address
// sends nothing.
void MailDirectory::Request(const std::u16string& address, const std::u16string&) {
    if (!address.empty())
        MailXmlObject::Request(address, cookie);
}

void MailDirectory::BeginOpen(const std::u16string& pattern, const std::u16string& folderCookie,
                              std::weak_ptr<std::atomic<bool>> token) {
    // Only a closed folder can be opened, so a second call cannot send a second counting request.
    if (openState != OpenState::Closed)
        return;
    cookie = folderCookie;
    viewUrlPattern = pattern;
    runToken = std::move(token);
    if (Cancelled()) {
        // Marked Opened without any request, so the FinishOpen that follows does nothing.
        openState = OpenState::Opened;
        return;
    }
    openState = OpenState::Requested;
    // A page with count 0 at start 0 asks only for the listing header that carries the total.
    Request(BuildPageUrl(pattern, 0, 0), cookie);
}

void MailDirectory::FinishOpen() {
    if (openState != OpenState::Requested)
        return;
    openState = OpenState::Opened;
    const std::unique_ptr<CXmlDom> document = FetchXml();
    if (!document) {
        AddFailure(QStringLiteral("Folder \"%1\": the number of mails could not be read (%2).")
                       .arg(QString::fromStdU16String(name), DescribeFailedRequest()));
        return;
    }
    ReadTotal(*document);
}

void MailDirectory::ReadTotal(const CXmlDom& document) {
    QStringList values;
    document.GetAttributeValues("viewentries", "toplevelentries", values);
    if (values.isEmpty()) {
        // A login page or another reply that is no view listing: this folder is skipped.
        total = 0;
        AddFailure(QStringLiteral("Folder \"%1\": the server's reply is not a folder listing.")
                       .arg(QString::fromStdU16String(name)));
        return;
    }
    // Only the first toplevelentries value is used.
    total = parseCount(values.front());
}

int MailDirectory::PageSize(int start) const {
    if (total == 0)
        return 0;
    // With total 250 and start 200, 50 mails remain, so the page holds 50 when that is no more
    // than kPageSize and kPageSize otherwise.
    return total - start <= kPageSize ? total - start : kPageSize;
}

std::u16string MailDirectory::BuildPageUrl(const std::u16string& pattern, int start, int count) const {
    UrlQuery query;
    query.SetUrl(CCharHelper::WideToUtf8(pattern));
    query.SetParam("count", std::to_string(count));
    // The first page sends no start parameter at all.
    if (start != 0)
        query.SetParam("start", std::to_string(start));
    return replaceAll(CCharHelper::Utf8ToWide(query.ToString()), u"%s", encodeComponent(name));
}

bool MailDirectory::StartReads(int count) {
    Batch batch;
    bool pagesLeft = true;
    for (int i = 0; i < count; ++i) {
        // A total of 0 stops before any page is launched.
        if (nextStart >= total || exhausted || viewEnded || Cancelled()) {
            pagesLeft = false;
            break;
        }
        auto page = std::make_shared<ReadMailResult>();
        page->start = nextStart;
        try {
            batch.push_back(std::async(std::launch::async, [this, page] { return ReadPage(page); }));
        } catch (const std::system_error& error) {
            // Pages take turns in order, so no page may start after one that could not.
            exhausted = true;
            AddFailure(QStringLiteral("Folder \"%1\": no further page could be read (%2).")
                           .arg(QString::fromStdU16String(name), QString::fromLocal8Bit(error.what())));
            pagesLeft = false;
            break;
        }
        // The next page starts where this one ends, which is exactly the turn that RequestInTurn
        // hands on after this page.
        nextStart += PageSize(nextStart);
    }
    if (!batch.empty())
        batches.push_back(std::move(batch));
    return pagesLeft;
}

std::unique_ptr<MailXmlObject::MailRequestResult> MailDirectory::RequestInTurn(int start, int size,
                                                                               QString& reason) {
    std::unique_lock<std::mutex> lock(mutex);
    // Blocks until the page before this one has handed over its turn; the first page's start must
    // equal requestTurn's initial value.
    turnChanged.wait(lock, [&] { return requestTurn == start; });
    // Declared after the lock, so the turn passes on while the lock is still held.
    struct PassTurn {
        MailDirectory& folder;
        int next;
        ~PassTurn() {
            folder.requestTurn = next;
            folder.turnChanged.notify_all();
        }
    } passTurn{*this, start + size};
    if (Cancelled() || viewEnded)
        return nullptr;
    // The request and the wait both happen under the lock, so only one page at a time uses the
    // shared request state and its last result.
    Request(BuildPageUrl(viewUrlPattern, start, size), cookie);
    if (WaitResult())
        return TakeLastResult();
    reason = DescribeFailedRequest();
    return nullptr;
}

MailDirectory::PageResult MailDirectory::ReadPage(PageResult page) {
    const int size = PageSize(page->start);
    std::unique_ptr<CXmlDom> document;
    QString reason;
    try {
        // The next page's request goes out while this reply is parsed.
        const std::unique_ptr<MailRequestResult> reply = RequestInTurn(page->start, size, reason);
        // A null reply with no reason means the run was cancelled or the view ended; such a page
        // is returned without entries or an error, and TakeFinishedBatch drops it silently.
        if (!reply && reason.isEmpty())
            return page; // skipped: the run was cancelled or the view has ended
        if (reply)
            document = LoadXml(reply->body);
    } catch (const std::exception& error) {
        reason = QString::fromLocal8Bit(error.what());
    }
    if (document) {
        switch (ParsePage(*document, *page, name)) {
        case PageParse::Ok:
            return page;
        case PageParse::NoRows:
            if (isViewListing(*document)) {
                // The view ends before its announced count (mails deleted meanwhile): nothing is lost.
                viewEnded = true;
                return page;
            }
            // Another reply (a login page): only this page is lost, later pages are still asked for.
            reason = QStringLiteral("the reply is not a folder listing");
            break;
        case PageParse::MissingIds:
            reason = QStringLiteral("some mails of the reply have no id");
            break;
        }
    }
    // A page that fails is reported with 1-based mail numbers: start 100 with size 50 reads "mails
    // 101 to 150".
    page->error = QStringLiteral("Folder \"%1\", mails %2 to %3: %4.")
                      .arg(QString::fromStdU16String(name), QString::number(page->start + 1),
                           QString::number(page->start + size), reason);
    return page;
}

MailDirectory::PageParse MailDirectory::ParsePage(const CXmlDom& document, ReadMailResult& page,
                                                  const std::u16string& folderName) {
    QStringList rows;
    QStringList ids;
    // Each row holds an entry's columns joined by "|@|".
    document.GetEntryRows(kEntryPath, "entrydata", rows, "|@|", "|^|");
    document.GetAttributeValues(kEntryPath, "unid", ids);
    if (rows.isEmpty())
        return PageParse::NoRows;
    // One row per entry and one id per entry that has one: equal counts pair each
    // id with the row of its own entry.
    if (ids.size() != rows.size())
        return PageParse::MissingIds;
    page.entries.clear();
    page.entries.reserve(static_cast<std::size_t>(rows.size()));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const std::vector<std::u16string> fields = SplitWString(rows[i].toStdU16String(), u"|@|");
        auto mail = std::make_unique<MailMetaData>();
        // An absolute position in the folder, not a position within the page.
        mail->index = page.start + static_cast<int>(i);
        // Rows with fewer than four columns keep an empty subject and column3, so they end up as
        // untitled.
        if (fields.size() >= 4) {
            mail->subject = fields[2];
            mail->column3 = fields[3];
        }
        if (mail->subject.empty())
            mail->subject = MailMetaData::kUntitled;
        mail->unid = ids[i].toStdU16String();
        mail->folder = folderName;
        page.entries.push_back(std::move(mail));
    }
    return PageParse::Ok;
}

std::vector<MailDirectory::PageResult> MailDirectory::TakeFinishedBatch() {
    std::vector<PageResult> pages;
    if (batches.empty())
        return pages;
    // The oldest batch comes first, so pages arrive in start order; get() blocks until each page's
    // thread is done.
    Batch batch = std::move(batches.front());
    batches.pop_front();
    for (std::future<PageResult>& future : batch) {
        try {
            PageResult page = future.get();
            // Pages with an error go to the failure list, pages without entries are dropped, and
            // only pages that have entries are returned.
            if (!page->error.isEmpty())
                AddFailure(page->error);
            else if (!page->entries.empty())
                pages.push_back(std::move(page));
        } catch (const std::exception& error) {
            AddFailure(QStringLiteral("Folder \"%1\": %2")
                           .arg(QString::fromStdU16String(name), QString::fromLocal8Bit(error.what())));
        }
    }
    return pages;
}

QStringList MailDirectory::TakeFailures() {
    std::lock_guard<std::mutex> lock(failureMutex);
    QStringList taken;
    // Swapping under the lock hands over every failure gathered so far, so a worker thread that
    // adds one at the same time lands either in this list or in the next.
    taken.swap(failures);
    return taken;
}

bool MailDirectory::Cancelled() const {
    const RunToken token = runToken.lock();
    // Running continues only while the token is alive and holds true; an expired token counts as
    // cancelled.
    return !token || !token->load();
}

void MailDirectory::AddFailure(const QString& text) {
    std::lock_guard<std::mutex> lock(failureMutex);
    failures.push_back(text);
}
