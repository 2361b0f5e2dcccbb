/*
 * Builds a tree of mail folders from the server's folder listing, then drives the download of one
 * folder and its descendants. ReadFolders waits for the listing request, turns each row into a
 * MailDirectory keyed by path, links each folder under its parent path, and indexes them all by
 * name. DownloadFolders collects the names to read. For each folder it opens the folder, keeps
 * page batches started, hands the oldest batch's mails to the callback, and through PrepareAhead
 * opens and reads the next folders meanwhile. Failures from the listing and from every folder go
 * into one list, shown once at the end unless the run was cancelled.
 */
#include "MailDirectoryBuilder.h"

#include "FormatHelpers.h"
#include "UiPrompt.h"

#include <set>

namespace {

// At most this many failures are listed in the message; the rest are summed up in one "(n more)"
// line.
constexpr int kFailuresShown = 10;
const char* const kEntryPath = "viewentries/viewentry";

} // namespace

MailDirectoryBuilder::MailDirectoryBuilder() : runToken(std::make_shared<std::atomic<bool>>(true)) {}

MailDirectoryBuilder::~MailDirectoryBuilder() {
    // Page reads still queued see that the run is over and skip their requests.
    if (runToken)
        runToken->store(false);
}

// The flag is cleared before the token is handed over, so reads already queued stop even while the
// caller still holds it. The move leaves runToken null, so Cancelled() stays true for the rest of
// the run.
MailDirectory::RunToken MailDirectoryBuilder::TakeRunToken() {
    if (runToken)
        runToken->store(false);
    return std::move(runToken);
}

std::shared_ptr<MailDirectory> MailDirectoryBuilder::FindFolder(const std::u16string& name) const {
    const auto found = byName.find(name);
    return found == byName.end() ? nullptr : found->second;
}

// Each of the two failures adds one line to failures and returns false without touching the tree.
bool MailDirectoryBuilder::ReadFolders() {
    if (!WaitResult() || !ParseXml()) {
        failures.push_back(QStringLiteral("The folder list could not be read (%1); sub-folders are not read.")
                               .arg(DescribeFailedRequest()));
        return false;
    }
    if (Document()->ParseFailed()) {
        failures.push_back(QStringLiteral("The server's folder list is not a folder listing; "
                                          "sub-folders are not read."));
        return false;
    }
    return BuildTree(*Document());
}

// An empty listing returns false and leaves byName as it was. Because byPath is an ordered map,
// linking and naming run in path order, so of two folders with one name the one with the smaller
// path is kept.
bool MailDirectoryBuilder::BuildTree(const CXmlDom& listDocument) {
    QStringList rows;
    listDocument.GetEntryRows(kEntryPath, "entrydata", rows, "|@|", "|^|");
    if (rows.isEmpty())
        return false;
    std::map<std::u16string, std::shared_ptr<MailDirectory>> byPath;
    for (const QString& row : rows) {
        std::shared_ptr<MailDirectory> folder = MakeDirectory(row);
        if (folder)
            byPath.emplace(folder->Path(), folder); // the first folder of a path stays
    }
    // A folder whose parent path is not among the rows is left unlinked, but it can still be found
    // by name.
    for (const auto& entry : byPath)
        LinkToParent(byPath, entry.second);
    for (const auto& entry : byPath)
        byName.emplace(entry.second->Name(), entry.second); // the first folder of a name stays
    return true;
}

// Rows come with "|@|" between columns; a row with fewer than two columns, or whose path SetPath
// leaves empty, gives no folder.
std::shared_ptr<MailDirectory> MailDirectoryBuilder::MakeDirectory(const QString& row) const {
    const std::vector<std::u16string> fields = SplitWString(row.toStdU16String(), u"|@|");
    // A folder needs both its path (column 0) and its name (column 1).
    if (fields.size() < 2)
        return nullptr;
    auto folder = std::make_shared<MailDirectory>();
    folder->SetName(fields[1]);
    folder->SetPath(fields[0]);
    return folder->Path().empty() ? nullptr : folder;
}

void MailDirectoryBuilder::LinkToParent(
    const std::map<std::u16string, std::shared_ptr<MailDirectory>>& byPath,
    const std::shared_ptr<MailDirectory>& folder) const {
    // A folder with an empty parent path is a root and is linked under nothing.
    if (folder->ParentPath().empty())
        return;
    const auto parent = byPath.find(folder->ParentPath());
    if (parent != byPath.end())
        parent->second->AddChild(folder);
}

// A folder the listing lacks is made from its name alone, which also serves as its path, and it
// becomes the only pending name of the run.
void MailDirectoryBuilder::AddFolder(const std::u16string& name) {
    auto folder = std::make_shared<MailDirectory>();
    folder->SetName(name);
    folder->SetPath(name);
    pendingNames.push_back(name);
    byName.emplace(name, folder);
}

// Always returns true; what went wrong is only in Failures() and the message. After a cancel,
// CollectFailures still runs, but ReportFailures shows nothing.
bool MailDirectoryBuilder::DownloadFolders(const std::u16string& folderName, const std::u16string& pattern,
                                           PerMail callback) {
    pendingNames.clear();
    if (const std::shared_ptr<MailDirectory> folder = FindFolder(folderName))
        folder->CollectNames(pendingNames);
    else
        AddFolder(folderName);
    perMail = std::move(callback);
    for (std::size_t position = 0; position < pendingNames.size() && !Cancelled(); ++position)
        DownloadFolder(pattern, position);
    CollectFailures();
    ReportFailures();
    return true;
}

// BeginOpen sends the counting request only once, so a folder PrepareAhead already opened skips
// FinishOpen and its first StartReads. PrepareAhead runs before FinishOpen blocks, so the next
// folders' counting requests are already out while this count is awaited.
void MailDirectoryBuilder::DownloadFolder(const std::u16string& pattern, std::size_t position) {
    const std::shared_ptr<MailDirectory> folder = FindFolder(pendingNames[position]);
    if (!folder)
        return;
    folder->BeginOpen(pattern, GetLastCookie(), runToken);
    PrepareAhead(pattern, position);
    if (!folder->IsOpened()) {
        folder->FinishOpen();
        folder->StartReads(kReadsPerPass);
    }
    // One batch runs ahead of the one being delivered.
    for (bool pagesLeft = true; pagesLeft && !Cancelled();) {
        if (folder->BatchesWaiting() < 2)
            pagesLeft = folder->StartReads(kReadsPerPass);
        DeliverBatch(*folder);
        PrepareAhead(pattern, position);
    }
    while (folder->BatchesWaiting() > 0)
        DeliverBatch(*folder);
}

// Sends the counting requests of the next few folders and, once a count has come
// back, keeps up to two batches of that folder's pages under way; never waits.
void MailDirectoryBuilder::PrepareAhead(const std::u16string& pattern, std::size_t position) {
    // From position 3 of 10 names, only folders 4 and 5 are looked at. IsResultReady guards
    // FinishOpen, so this never blocks.
    for (std::size_t next = position + 1;
         next <= position + kFolderLookahead && next < pendingNames.size() && !Cancelled(); ++next) {
        const std::shared_ptr<MailDirectory> folder = FindFolder(pendingNames[next]);
        if (!folder)
            continue;
        folder->BeginOpen(pattern, GetLastCookie(), runToken);
        if (!folder->IsOpened() && folder->IsResultReady())
            folder->FinishOpen();
        if (folder->IsOpened() && folder->BatchesWaiting() < 2)
            folder->StartReads(kReadsPerPass);
    }
}

// Progress is reported once per batch, before its mails. Mails go out in page order, then row
// order within a page; pages without entries are already left out of pages.
void MailDirectoryBuilder::DeliverBatch(MailDirectory& folder) {
    const std::vector<MailDirectory::PageResult> pages = folder.TakeFinishedBatch();
    if (progress)
        progress(folder.Total(), folder.NextStart());
    for (const MailDirectory::PageResult& page : pages) {
        for (const std::unique_ptr<MailMetaData>& mail : page->entries) {
            if (perMail)
                perMail(*mail);
        }
    }
}

// CollectNames may yield the same folder more than once; the set makes each folder's failures be
// taken only once.
void MailDirectoryBuilder::CollectFailures() {
    std::set<const MailDirectory*> seen;
    for (const std::u16string& name : pendingNames) {
        const std::shared_ptr<MailDirectory> folder = FindFolder(name);
        if (folder && seen.insert(folder.get()).second)
            failures += folder->TakeFailures();
    }
}

// With 14 failures, the message shows the first 10 and then "(4 more)".
void MailDirectoryBuilder::ReportFailures() const {
    if (failures.isEmpty() || Cancelled())
        return;
    QStringList lines = failures.mid(0, kFailuresShown);
    if (failures.size() > kFailuresShown)
        lines.push_back(QStringLiteral("(%1 more)").arg(failures.size() - kFailuresShown));
    ShowMessage(QStringLiteral("Not every mail could be read from the server:\n") +
                    lines.join(QLatin1Char('\n')),
                QString(), UiPrompt::Ok, UiPrompt::Warning);
}
