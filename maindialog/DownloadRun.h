#pragma once

#include "DownDlgData.h"
#include "ProgressSink.h"
#include "StoreFolderScan.h"
#include "StoreLock.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>

class CHtmlPage;
class OutStream;
class ServerRequests;

// What the download run needs of the dialog: the rows of its document list,
// the folder store, and the message pump. The dialog implements it over its
// widgets; the run itself needs no widget.
class DownloadRunView : public ProgressSink {
public:
    virtual int RowCount() const = 0;
    virtual bool IsRowChecked(int row) const = 0;
    virtual int RowKey(int row) const = 0;
    virtual QString RowTitle(int row) const = 0;
    virtual void SetRowTitle(int row, const QString& title) = 0;
    // Column 2 of a row that was not stored: its label, and why (empty for an
    // unticked row or a duplicate).
    virtual void SetRowOutcome(int row, const QString& label, const QString& reason) = 0;
    virtual void SetProgress(qint64 bytes, int percent, int row) = 0;
    // A stored row's note beside its size (what the message lacks), and the details for its tooltip.
    virtual void SetRowNote(int row, const QString& note, const QString& details) = 0;
    virtual void EnsureRowVisible(int row) = 0;
    // Whether the "delete after download" box is ticked.
    virtual bool DeleteAfterDownload() const = 0;
    virtual bool CheckFreeSpace() = 0;
    // Creates a folder with its parents; true when it exists afterwards.
    virtual bool MakeDirectoryTree(const QString& path) = 0;
    // Appends the stored message's line to the folder's index side file; the
    // run makes it durable (IdxFile::SyncSideFile) before the document may be
    // deleted on the server, and at its end.
    virtual bool AppendIndexLine(const QString& folder, const QString& fileName, const CHtmlPage& page,
                                 qint64 size) = 0;
    // Deletes the document on the server; false (after telling the user) when not confirmed.
    virtual bool DeleteDocumentOnServer(const QString& documentId) = 0;
    virtual void NotifyViewRefresh() = 0;
    // Column 2's header becomes the "received" title after a run.
    virtual void ShowReceivedColumn() = 0;
};

// One press of the download button: every ticked row in turn is fetched and cut
// by the page converter, written as a stored message into the target folder,
// indexed in the folder's side file and, when asked, deleted on the server.
// Runs on the UI thread and keeps the window alive through the view's pump;
// Cancel (clearing m_bKeepRunning) stops it at its next test. A message that
// was written always gets its index line and is counted, or is removed again
// when the line cannot be written; the server copy goes only after both are
// durable. A message left without its line by a run that was ended between the
// two gets its line when the run first stores into its folder, and its document
// counts as stored instead of being stored twice.
class DownloadRun {
public:
    struct Labels {
        QString success;
        QString failure;
        QString cancelled;
        QString duplicate;
        // From the current language texts; an empty one gets its English word.
        static Labels Load();
    };

    enum class End {
        NotStarted, // an entry test failed: nothing happened
        NoSpace,    // the target has no room; the dialog is idle again
        Close,      // every row was stored: the dialog ends with 1
        StayOpen,   // the rows left are listed again
    };

    struct Result {
        End end = End::NotStarted;
        int stored = 0;
        int failed = 0;
        int cancelled = 0;
        int duplicates = 0;
        QList<int> storedKeys;
        bool lastRowStored = false;
        QStringList failures; // each failed row's title and reason, in the order of the rows
        // Per stored row that lacks resources the server no longer has: its title and what it lacks.
        QStringList storedWithout;
        // Per stored row whose capture replaced bytes or guessed its charset
        // (its server copy stays): its title and why.
        QStringList storedUnfaithful;
        QString baseFolder;
        QString summary; // the text of the summary box
    };

    DownloadRun(DownDlgData& data, CHtmlPage& page, DownloadRunView& view, OutStream& log);

    // Steps of one run up to the summary box; the caller rebuilds the list or
    // ends the dialog as Result::end says.
    Result Run();

    // The summary text of a finished run; it names the first kNamedFailures failures.
    static constexpr qsizetype kNamedFailures = 5;
    static QString Summary(const Result& result, const Labels& labels, const QString& addMessage);

private:
    enum class Row { Next, Stop };
    Row RunRow(int row, Result& result);
    // Counts the row's document as stored, then deletes it on the server when
    // asked, unless its capture replaced bytes or guessed its charset.
    Row Stored(int row, int key, const QString& documentId, const QString& folder, const QString& written,
               Result& result);
    // What the run learnt of the folder when it first stored into it (in folder
    // mode with the document ids of its messages); not Listed() when it could
    // not be listed, m_scanFailure then says why. A wait for the store shows in the row.
    StoreFolderScan& Scan(const QString& folder, int row);
    // While a lock waits for another holder of the store, the row says that the
    // store is busy and the window stays alive; Cancel ends the wait.
    StoreLock::WaitHook WaitingRow(int row, int percent);
    // Makes the index records appended to the folder durable; false (logged) when they are not.
    bool SyncIndex(const QString& folder);
    void Fail(int row, const QString& documentId, Result& result, const QString& reason);
    // What the page converter noted of the pages' bytes since the last call, one log line each.
    void LogPageNotes(int row, const QString& documentId);
    // Names what the stored message lacks, and why its capture may not be the
    // page's text, in its row, the log and the summary.
    void NoteStoredRow(int row, const QString& title, Result& result);
    void NoteMissing(int row, const QString& title, Result& result, QStringList& notes, QStringList& details);
    void NoteUnfaithful(int row, const QString& title, Result& result, QStringList& notes,
                        QStringList& details);
    bool Stopped() const { return !m_data.m_bKeepRunning; }
    // Lets waiting events run between two steps; false when the run is to stop
    // (Cancel came before or during the pump).
    bool Pumped();
    // A folder-mode title the view filled in for a mail without a subject, while the page has one.
    bool UntitledInTheView(const QString& title) const;
    // Why the page converter's last step failed.
    QString FailReason(int code) const;
    // Removes a message whose index line could not be written; the row's reason.
    static QString DropUnindexed(const QString& folder, const QString& written);
    QString TargetFolder(const QString& base, const QString& documentId, QString* refusal) const;

    DownDlgData& m_data;
    CHtmlPage& m_page;
    DownloadRunView& m_view;
    OutStream& m_log;
    Labels m_labels;
    // The values of the run as it started: Cancel empties the dialog's copies.
    QString m_serverUrl;
    QString m_dbPath;
    QString m_charset;
    QString m_separator;
    QString m_searchErrorTitle;
    QString m_baseFolder;
    bool m_folderMode = false;
    std::map<QString, StoreFolderScan> m_scans;
    QString m_scanFailure;
    // Folders whose side file got records that are not yet durable.
    QSet<QString> m_unsyncedIndexes;
};
