#pragma once

#include "MailMetaData.h"
#include "MailXmlObject.h"

#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One server mail folder: counts its view's entries, then reads the view page by
// page. Page reads run as tasks; their requests take turns in page order under the
// folder's lock, so one request of a folder is in flight at a time, while replies
// already received are parsed beside the next fetch. Finished pages come back in page order, batch by
// batch. Page failures do not stop the folder: they are collected for the user.
// A page that comes back as a listing without entries ends the folder quietly
// (its view is shorter than its count announced).
class MailDirectory : public MailXmlObject {
public:
    static constexpr int kPageSize = 200;

    struct ReadMailResult {
        int start = 0;
        std::vector<std::unique_ptr<MailMetaData>> entries;
        QString error; // why the page gave no entries; empty when it was read or skipped
    };
    using PageResult = std::shared_ptr<ReadMailResult>;
    // Present and true while the load may go on; Cancel takes it away.
    using RunToken = std::shared_ptr<std::atomic<bool>>;

    MailDirectory();
    ~MailDirectory() override;

    void SetName(const std::u16string& folderName) { name = folderName; }
    // Keeps the path with  " * / : < > ? |  blanked and splits it at its last "\".
    void SetPath(const std::u16string& folderPath);
    void AddChild(const std::shared_ptr<MailDirectory>& child) { children.push_back(child); }
    // Appends this folder's name, then those of its descendants, depth first.
    void CollectNames(std::vector<std::u16string>& names) const;

    const std::u16string& Name() const { return name; }
    const std::u16string& Path() const { return path; }
    const std::u16string& Leaf() const { return leaf; }
    const std::u16string& ParentPath() const { return parentPath; }
    int Total() const { return total; }
    int NextStart() const { return nextStart; }

    // Requests a non-empty address only, always with this folder's own cookie.
    void Request(const std::u16string& address, const std::u16string& cookie) override;

    // Counting request: BeginOpen sends it (once), FinishOpen waits for it and reads
    // the entry count. Reads stop once the run token is gone.
    void BeginOpen(const std::u16string& pattern, const std::u16string& folderCookie,
                   std::weak_ptr<std::atomic<bool>> token);
    void FinishOpen();
    bool IsOpened() const { return openState == OpenState::Opened; }

    int PageSize(int start) const;
    // The view pattern with "count" set (and "start" when not 0); the folder name
    // replaces each "%s" literally, percent-encoded as one URL component.
    std::u16string BuildPageUrl(const std::u16string& pattern, int start, int count) const;
    // Starts up to count page reads as one batch. False when no page is left
    // (or the run was cancelled, or the view has ended); true when count reads started
    // without finding the end.
    bool StartReads(int count);
    std::size_t BatchesWaiting() const { return batches.size(); }
    // Waits for the oldest batch and returns its pages that hold entries, in order.
    std::vector<PageResult> TakeFinishedBatch();
    // The failures met so far, in the words shown to the user; emptied by the call.
    QStringList TakeFailures();

    enum class PageParse { Ok, NoRows, MissingIds };
    // Fills page.entries from a view page, one mail per row, each row with the id of
    // its own entry. A page without rows, or with rows that lack their id, gives none.
    static PageParse ParsePage(const CXmlDom& document, ReadMailResult& page,
                               const std::u16string& folderName);

private:
    enum class OpenState { Closed, Requested, Opened };
    using Batch = std::vector<std::future<PageResult>>;

    PageResult ReadPage(PageResult page);
    std::unique_ptr<MailRequestResult> RequestInTurn(int start, int size, QString& reason);
    void ReadTotal(const CXmlDom& document);
    bool Cancelled() const;
    void AddFailure(const QString& text);
    void DrainBatches();

    std::u16string name;
    std::u16string path;
    std::u16string leaf;
    std::u16string parentPath;
    int total = 0;
    int nextStart = 0;
    std::u16string cookie;
    std::u16string viewUrlPattern;
    std::vector<std::shared_ptr<MailDirectory>> children;
    std::list<Batch> batches;
    std::weak_ptr<std::atomic<bool>> runToken;
    OpenState openState = OpenState::Closed;

    std::mutex mutex; // one request of this folder at a time
    std::condition_variable turnChanged;
    int requestTurn = 0;                // start of the page whose request goes next
    bool exhausted = false;             // a page read could not start: start no more pages (UI thread)
    std::atomic<bool> viewEnded{false}; // a page came back as a listing without entries: ask for no more

    std::mutex failureMutex;
    QStringList failures;
};
