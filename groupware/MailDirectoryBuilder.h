#pragma once

#include "MailDirectory.h"

#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Reads the groupware's folder list and then one folder with all its sub-folders,
// handing every mail, in view order, folder after folder, to a callback. Everything
// here runs on the UI thread; the requests run as tasks. Each folder has at most
// one request in flight and one batch of pages under way ahead of the one being
// delivered; the next few folders are counted and read ahead the same way, so the
// folders' requests overlap.
//
// Cancel (TakeRunToken) stops the load: no folder is opened and no page is
// requested after it; pages already fetched are still delivered. Folders and pages
// that fail are skipped and the user is told once, at the end of the load.
class MailDirectoryBuilder : public MailXmlObject {
public:
    using PerMail = std::function<void(MailMetaData&)>;
    using Progress = std::function<void(int total, int requested)>;
    static constexpr int kReadsPerPass = 6;
    // Folders after the one being delivered whose count and first pages are fetched ahead.
    static constexpr std::size_t kFolderLookahead = 2;

    MailDirectoryBuilder();
    ~MailDirectoryBuilder() override;

    void SetProgressCallback(Progress callback) { progress = std::move(callback); }
    // Waits for the folder-list request (Request) and builds the folder tree.
    bool ReadFolders();
    // Reads the named folder and its descendants; a name the folder list lacks is
    // read on its own. Returns when every folder is read or the run was cancelled.
    bool DownloadFolders(const std::u16string& folderName, const std::u16string& pattern, PerMail callback);
    // Takes the run token away (Cancel); the load stops at its next step.
    MailDirectory::RunToken TakeRunToken();

    // Everything that went wrong during the load, as shown to the user.
    const QStringList& Failures() const { return failures; }
    std::shared_ptr<MailDirectory> FindFolder(const std::u16string& name) const;
    // The folders by name (of two folders with one name, the first in path order).
    const std::map<std::u16string, std::shared_ptr<MailDirectory>>& Folders() const { return byName; }

private:
    bool BuildTree(const CXmlDom& listDocument);
    std::shared_ptr<MailDirectory> MakeDirectory(const QString& row) const;
    void LinkToParent(const std::map<std::u16string, std::shared_ptr<MailDirectory>>& byPath,
                      const std::shared_ptr<MailDirectory>& folder) const;
    void AddFolder(const std::u16string& name);
    void DownloadFolder(const std::u16string& pattern, std::size_t position);
    void PrepareAhead(const std::u16string& pattern, std::size_t position);
    void DeliverBatch(MailDirectory& folder);
    void CollectFailures();
    void ReportFailures() const;
    bool Cancelled() const { return !runToken || !runToken->load(); }

    std::map<std::u16string, std::shared_ptr<MailDirectory>> byName;
    std::vector<std::u16string> pendingNames;
    PerMail perMail;
    MailDirectory::RunToken runToken;
    Progress progress;
    QStringList failures;
};
