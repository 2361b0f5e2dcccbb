#include "DownloadRun.h"

#include "DownDlgGlobals.h"
#include "FolderModeLoad.h"
#include "HtmlPage.h"
#include "IdxFile.h"
#include "LanguageResources.h"
#include "MailMetaData.h"
#include "OutStream.h"
#include "PlatformPaths.h"
#include "StoreLocks.h"
#include "StoredMessageCheck.h"
#include "UiMessageTable.h"
#include "UiPrompt.h"
#include "UiTextTable.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

namespace {

QString LabelOr(int id, const char* fallback) {
    const QString text = LanguageResources::loadString(id);
    return text.isEmpty() ? QString::fromLatin1(fallback) : text;
}

void LogLine(OutStream& log, const QString& line) {
    log.WriteLine(line.toStdString());
}

} // namespace

DownloadRun::Labels DownloadRun::Labels::Load() {
    return {LabelOr(LanguageResources::RunSuccess, "Success"), LabelOr(LanguageResources::RunFailure, "Fail"),
            LabelOr(LanguageResources::RunCancelled, "Cancel"),
            LabelOr(LanguageResources::RunDuplicate, "Duplication")};
}

DownloadRun::DownloadRun(DownDlgData& data, CHtmlPage& page, DownloadRunView& view, OutStream& log)
    : m_data(data), m_page(page), m_view(view), m_log(log) {}

QString DownloadRun::Summary(const Result& result, const Labels& labels, const QString& addMessage) {
    const QString counts = QStringLiteral("%1: %2\n%3: %4\n%5: %6")
                               .arg(labels.success)
                               .arg(result.stored - result.storedUnfaithful.size())
                               .arg(labels.failure)
                               .arg(result.failed)
                               .arg(labels.cancelled)
                               .arg(result.cancelled);
    QString text = result.lastRowStored ? g_uiMessages.MsgDownloadComplete + QLatin1Char(' ') +
                                              result.baseFolder + QStringLiteral("\n\n") + counts
                                        : counts;
    // Stored messages the server keeps count apart from the clean ones, with their titles.
    if (!result.storedUnfaithful.isEmpty())
        text += QStringLiteral("\nStored, kept on the server (bytes replaced or charset guessed): %1\r\n%2")
                    .arg(result.storedUnfaithful.size())
                    .arg(result.storedUnfaithful.join(QStringLiteral("\r\n")));
    if (result.duplicates > 0)
        text += QStringLiteral("\r\n%1: %2\r\n%3")
                    .arg(labels.duplicate)
                    .arg(result.duplicates)
                    .arg(g_uiMessages.MsgDuplicateNote);
    // The reasons are otherwise only in the log and the rows' tooltips; a long
    // list is cut so that the box stays on the screen.
    if (!result.failures.isEmpty()) {
        text += QStringLiteral("\r\n\r\n") +
                result.failures.first(std::min(result.failures.size(), kNamedFailures))
                    .join(QStringLiteral("\r\n"));
        if (result.failures.size() > kNamedFailures)
            text += QStringLiteral("\r\n... and %1 more").arg(result.failures.size() - kNamedFailures);
    }
    if (!result.storedWithout.isEmpty())
        text += QStringLiteral("\r\n\r\nStored without what the server no longer has:\r\n") +
                result.storedWithout.join(QStringLiteral("\r\n"));
    if (result.lastRowStored && !addMessage.isEmpty())
        text += QStringLiteral("\r\n\r\n") + addMessage;
    return text;
}

DownloadRun::Result DownloadRun::Run() {
    Result result;
    // A press of Download while a run is busy (its pumps let the button work)
    // must leave that run's flags and the converter's settings alone.
    if (m_data.m_bDownloading)
        return result;
    m_page.m_strDatePattern = g_strDatePattern;
    m_data.m_bKeepRunning = true;
    m_page.m_bRunning = 1;
    m_page.m_strCharset = m_data.m_strCharset;
    m_data.m_bDeletedOnServer = false;
    m_page.m_bDebug = m_data.m_bDebug ? 1 : 0;
    m_page.m_bEncodeHeader = m_data.m_bEncodeHeader ? 1 : 0;
    m_page.m_bRemoveMetaCharset = m_data.m_bRemoveMetaCharset ? 1 : 0;
    m_page.m_bDownloadMessages = m_data.m_bDownloadMessages ? 1 : 0;
    m_page.m_strCheckHost = m_data.m_strCheckHost;

    int ticked = 0;
    for (int row = 0; row < m_view.RowCount(); ++row)
        ticked += m_view.IsRowChecked(row) ? 1 : 0;
    if (ticked == 0 || m_page.InitCom() < 0)
        return result;

    m_labels = Labels::Load();
    m_data.m_bDownloading = true;
    if (!m_data.m_bFolderChosen)
        m_data.m_strSelectedFolderPath = m_data.m_strSelectedDftFolderPath;
    if (m_data.m_bDebug)
        ShowMessage(QStringLiteral("m_strSelectedFolderPath : ") + m_data.m_strSelectedFolderPath);
    m_baseFolder = m_data.m_strSelectedFolderPath;

    if (!m_view.CheckFreeSpace()) {
        ShowMessage(LanguageResources::loadString(LanguageResources::NotEnoughSpace),
                    QCoreApplication::applicationName());
        m_data.m_bDownloading = false;
        m_page.UninitCom();
        result.end = End::NoSpace;
        return result;
    }

    if (!m_data.m_strAuthCookie.isEmpty() && m_data.m_strAuthCookie.contains(QLatin1Char('=')))
        m_page.m_strCookie = m_data.m_strAuthCookie;

    m_folderMode = FolderModeLoad::IsFolderMode(m_data.m_strType);
    if (m_folderMode)
        m_baseFolder = FolderModeLoad::RunBaseFolder(m_baseFolder, m_data);
    m_serverUrl = m_data.m_strServerUrl;
    m_dbPath = m_data.m_strDbPath;
    m_charset = m_data.m_strCharset;
    m_separator = m_data.m_pszSeparator;
    m_searchErrorTitle = m_data.m_strSearchErrorTitle;
    result.baseFolder = m_baseFolder;

    const int rows = m_view.RowCount();
    for (int row = 0; row < rows && !Stopped(); ++row)
        if (RunRow(row, result) == Row::Stop)
            break;
    // Records of documents kept on the server were not synced one by one.
    for (const QString& folder : QSet<QString>(m_unsyncedIndexes))
        SyncIndex(folder);

    m_view.ShowReceivedColumn();
    if (!m_data.m_strNotifyUrl.isEmpty() && !m_data.m_strEmpNo.isEmpty() && m_data.m_bDeletedOnServer)
        m_view.NotifyViewRefresh();

    result.summary = Summary(result, m_labels, m_data.m_strAddMessage);
    ShowMessage(result.summary, QStringLiteral("Info"), UiPrompt::Ok, UiPrompt::Information);
    if (m_data.m_strNotifyUrl.isEmpty() && m_data.m_bDeletedOnServer)
        ShowMessage(g_uiMessages.MsgDeleteAfterDownloadRefresh, QStringLiteral("Info"), UiPrompt::Ok,
                    UiPrompt::Information);

    m_page.UninitCom();
    // Rows listed while the run was busy, and rows that were not stored, keep
    // the dialog open; so does a Cancel, which has already ended it.
    std::size_t left = m_data.m_mapIndexUnid.size();
    for (const int key : result.storedKeys)
        left -= m_data.m_mapIndexUnid.count(key);
    const bool everyRowStored =
        result.failed == 0 && result.cancelled == 0 && result.duplicates == 0 && left == 0 && !Stopped();
    result.end = everyRowStored ? End::Close : End::StayOpen;
    if (result.end == End::StayOpen)
        m_data.m_bDownloading = false;
    return result;
}

// Folder mode lists a mail without a subject in its view as "Untitled"; the
// page's own subject names it then, as in the other modes.
bool DownloadRun::UntitledInTheView(const QString& title) const {
    return m_folderMode && title == QStringView(MailMetaData::kUntitled) &&
           !m_page.m_strSubject.trimmed().isEmpty();
}

QString DownloadRun::FailReason(int code) const {
    if (!m_page.m_strFailReason.isEmpty())
        return m_page.m_strFailReason;
    return code != 0 ? QStringLiteral("code %1").arg(code) : QStringLiteral("no reason given");
}

bool DownloadRun::Pumped() {
    if (Stopped())
        return false;
    m_view.PumpMessages();
    return !Stopped();
}

void DownloadRun::Fail(int row, const QString& documentId, Result& result, const QString& reason) {
    ++result.failed;
    const auto title = m_data.m_mapUnidTitle.find(documentId);
    result.failures.append(title == m_data.m_mapUnidTitle.end() || title->second.isEmpty()
                               ? reason
                               : title->second + QStringLiteral(": ") + reason);
    if (!documentId.isEmpty())
        m_data.m_mapUnidFailure[documentId] = reason;
    m_view.SetRowOutcome(row, m_labels.failure, reason);
    LogLine(m_log, QStringLiteral("row %1 failed: ").arg(row) + reason);
}

void DownloadRun::NoteStoredRow(int row, const QString& title, Result& result) {
    QStringList notes;
    QStringList details;
    NoteMissing(row, title, result, notes, details);
    NoteUnfaithful(row, title, result, notes, details);
    if (!notes.isEmpty())
        m_view.SetRowNote(row, notes.join(QStringLiteral("; ")), details.join(QStringLiteral("\n\n")));
}

void DownloadRun::NoteMissing(int row, const QString& title, Result& result, QStringList& notes,
                              QStringList& details) {
    if (m_page.m_arrMissing.isEmpty())
        return;
    QStringList names;
    QStringList lines;
    for (const CHtmlPage::MissingResource& missing : m_page.m_arrMissing) {
        names.append(missing.kind + QLatin1Char(' ') + missing.name);
        lines.append(
            QStringLiteral("%1 %2: %3 (%4)").arg(missing.kind, missing.name, missing.address, missing.why));
    }
    const QString lacks = names.join(QStringLiteral(", "));
    // The cell beside the size has room for a count only; the names are in the tooltip.
    notes.append(QStringLiteral("missing %1").arg(names.size()));
    details.append(QStringLiteral("Stored without what the server no longer has:\n") +
                   lines.join(QLatin1Char('\n')));
    LogLine(m_log, QStringLiteral("row %1 stored without: ").arg(row) + lines.join(QStringLiteral("; ")));
    result.storedWithout.append(title + QStringLiteral(": ") + lacks);
}

// A message whose capture replaced bytes, or read them in a guessed charset,
// may not hold the text the server has: it is stored, and the server copy stays.
void DownloadRun::NoteUnfaithful(int row, const QString& title, Result& result, QStringList& notes,
                                 QStringList& details) {
    if (m_page.m_arrUnfaithful.isEmpty())
        return;
    const QString why = m_page.m_arrUnfaithful.join(QStringLiteral(", "));
    notes.append(QStringLiteral("stored; kept on the server: ") + why);
    details.append(QStringLiteral("Stored, but kept on the server, since the page may not have been read "
                                  "as written: ") +
                   why);
    LogLine(m_log, QStringLiteral("row %1 stored; kept on the server: ").arg(row) + why);
    result.storedUnfaithful.append(title + QStringLiteral(": ") + why);
}

void DownloadRun::LogPageNotes(int row, const QString& documentId) {
    for (const QString& note : std::exchange(m_page.m_arrPageNotes, {}))
        LogLine(m_log, QStringLiteral("row %1 (document %2): ").arg(row).arg(documentId) + note);
}

QString DownloadRun::DropUnindexed(const QString& folder, const QString& written) {
    // A message without its index line would be missed by readers of the index
    // and would push the next run's copy to a "(0)" name. The server still holds
    // the document, so nothing is lost by removing the file.
    QString reason = QStringLiteral("write: the index line of %1 could not be written").arg(written);
    QFile message(PlatformPaths::Join(folder, written + QStringLiteral(".eml")));
    if (message.remove())
        return reason + QStringLiteral("; the message was removed again");
    return reason +
           QStringLiteral("; the message could not be removed either (%1)").arg(message.errorString());
}

QString DownloadRun::TargetFolder(const QString& base, const QString& documentId, QString* refusal) const {
    if (!m_folderMode)
        return base;
    const auto folder = m_data.m_mapUnidFolder.find(documentId);
    if (folder == m_data.m_mapUnidFolder.end())
        return base;
    const auto path = m_data.m_mapFolderPath.find(folder->second);
    if (path == m_data.m_mapFolderPath.end() || path->second.isEmpty())
        return base;
    QString target = base;
    for (const QString& part : path->second.split(QLatin1Char('\\'))) {
        target = PlatformPaths::JoinComponent(target, part);
        if (target.isEmpty()) {
            *refusal = QStringLiteral("refused: server folder path \"%1\"").arg(path->second);
            return {};
        }
    }
    return target;
}

DownloadRun::Row DownloadRun::RunRow(int row, Result& result) {
    if (!Pumped())
        return Row::Stop;
    m_page.PrepareDocument(QString());
    if (!m_view.IsRowChecked(row)) {
        m_view.SetRowOutcome(row, m_labels.cancelled, QString());
        ++result.cancelled;
        return Row::Next;
    }

    const int key = m_view.RowKey(row);
    const auto entry = m_data.m_mapIndexUnid.find(key);
    const QString documentId = entry == m_data.m_mapIndexUnid.end() ? QString() : entry->second;
    result.lastRowStored = false;
    if (documentId.isEmpty()) {
        Fail(row, documentId, result, QStringLiteral("refused: the row has no document id"));
        return Row::Next;
    }
    QString address = m_serverUrl + m_dbPath + documentId + QStringLiteral("?OpenDocument");
    if (!m_charset.isEmpty())
        address += QStringLiteral("&charset=") + m_charset;
    m_page.m_strDocumentId = documentId;

    QString refusal;
    const QString folder = TargetFolder(m_baseFolder, documentId, &refusal);
    if (folder.isEmpty()) {
        Fail(row, documentId, result,
             refusal.isEmpty() ? QStringLiteral("refused: no target folder") : refusal);
        return Row::Next;
    }
    if (m_folderMode && !QFileInfo::exists(folder) && !m_view.MakeDirectoryTree(folder)) {
        Fail(row, documentId, result, QStringLiteral("write: the folder %1 cannot be made").arg(folder));
        return Row::Next;
    }

    // Folder mode counts a document stored before under any name as a
    // duplicate; the folder's document ids are read once, when the run first
    // stores into it.
    if (m_folderMode && !Scan(folder, row).Listed()) {
        if (Stopped())
            return Row::Stop; // Cancel ended the wait for the store
        Fail(row, documentId, result,
             QStringLiteral("refused: the stored documents of %1 could not be read: %2")
                 .arg(folder, m_scanFailure));
        return Row::Next;
    }
    // In folder mode the duplicate check below counts such a message as a duplicate.
    if (const QString earlier = Scan(folder, row).RecoveredMessage(documentId);
        !m_folderMode && !earlier.isEmpty()) {
        LogLine(m_log, QStringLiteral("row %1: stored before as %2").arg(row).arg(earlier));
        m_view.SetProgress(QFileInfo(PlatformPaths::Join(folder, earlier + QStringLiteral(".eml"))).size(),
                           100, row);
        result.lastRowStored = true;
        return Stored(row, key, documentId, folder, earlier, result);
    }

    QString written;
    try {
        QString title = m_view.RowTitle(row);
        QString fileName = m_page.ConvertFileName(title);
        if (m_folderMode && Scan(folder, row).HoldsDocument(documentId)) {
            ++result.duplicates;
            m_view.SetRowOutcome(row, m_labels.duplicate, QString());
            return Row::Next;
        }
        if (!Pumped())
            return Row::Stop;
        m_view.SetProgressText(g_uiText.StateInitializing, 5, row);
        if (m_page.InitMSHTML() != 0) {
            ShowMessage(QStringLiteral("InitMSHTML"));
            Fail(row, documentId, result, QStringLiteral("load: the page engine did not start"));
            return Row::Stop;
        }
        if (!Pumped())
            return Row::Stop;
        m_view.SetProgressText(g_uiText.StateConnecting, 10, row);
        LogLine(m_log, QStringLiteral("try loadurl to: ") + address);
        const int loaded = m_page.LoadURL(address);
        LogPageNotes(row, documentId);
        if (loaded != 0) {
            LogLine(m_log, QStringLiteral("fail: ") + FailReason(loaded));
            Fail(row, documentId, result, QStringLiteral("load: ") + FailReason(loaded));
            return Row::Next;
        }
        if (Stopped())
            return Row::Stop;
        m_view.SetProgressText(g_uiText.StateConverting, 15, row);
        if (!Pumped())
            return Row::Stop;
        const bool parsed = m_page.parseHTML(m_serverUrl, m_separator, row, &m_view);
        LogPageNotes(row, documentId);
        if (!parsed) {
            Fail(row, documentId, result, QStringLiteral("parse: ") + FailReason(0));
            return Row::Next;
        }
        LogLine(m_log, QStringLiteral("pass parsehtml"));
        for (const QString& note : m_page.m_arrHeaderNotes)
            LogLine(m_log, QStringLiteral("row %1: ").arg(row) + note);

        if (!title.isEmpty() && title != DownDlgData::kSearchErrorMarker && title != m_searchErrorTitle &&
            !UntitledInTheView(title)) {
            fileName = m_page.ConvertFileName(title);
        } else {
            title = m_page.m_strSubject.trimmed();
            m_view.SetRowTitle(row, title);
            m_data.m_mapUnidTitle[documentId] = title;
            fileName = m_page.ConvertFileName(title);
        }
        m_view.EnsureRowVisible(row);
        if (!Pumped())
            return Row::Stop;
        // The writer takes the first free name (base, base(0), base(1), ...),
        // starting at the first one the folder's listing did not show taken,
        // and never replaces a file; the index line uses the name it took.
        fileName.remove(QLatin1Char('\n'));
        m_view.SetProgressText(g_uiText.StateConverting, 90, row);
        // A title of characters no file name can hold ("/", "*?<>|\"", blanks
        // of any kind) leaves nothing to name the message by: its document id
        // names it then, made a file name the same way.
        if (fileName.trimmed().isEmpty())
            fileName = m_page.ConvertFileName(documentId);
        if (fileName.trimmed().isEmpty()) {
            Fail(row, documentId, result, QStringLiteral("write: the document has no usable file name"));
            return Row::Next;
        }

        // The message and its index record are one change of the store.
        const StoreLocks storeLock({m_data.m_strRootPath}, {folder}, StoreLock::DefaultWait(),
                                   WaitingRow(row, 90));
        if (storeLock.cancelled()) {
            m_view.SetRowOutcome(row, m_labels.cancelled, QString());
            ++result.cancelled;
            return Row::Stop;
        }
        if (!storeLock.locked()) {
            Fail(row, documentId, result, QStringLiteral("write: ") + storeLock.refusal());
            return Row::Next;
        }
        Scan(folder, row).BeforeStore();
        qint64 size = 0;
        if (!m_page.CreateMime(folder, fileName, m_page.m_strDate, m_page.m_strHeader,
                               CHtmlPage::QuotedPrintableUtf8(m_page.m_strBody), m_page.m_arrAttachName,
                               m_page.m_arrAttachData, m_page.m_arrInlineName, m_page.m_arrInlineData,
                               m_page.m_arrInlineCid, written, size,
                               Scan(folder, row).FirstFreeSuffix(fileName))) {
            Fail(row, documentId, result, QStringLiteral("write: ") + FailReason(0));
            return Row::Next;
        }
        m_view.SetProgress(size, 100, row);
        result.lastRowStored = true;

        // The message is on disk: its index line follows at once, Cancel or not.
        const bool indexed = m_view.AppendIndexLine(folder, written, m_page, size);
        if (const QString sideFile = IdxFile::SideFilePath(folder);
            m_data.m_bDebug && !QFileInfo::exists(sideFile))
            ShowMessage(QStringLiteral("MakeIdxFile: %1 Not Found").arg(sideFile));
        if (!indexed) {
            result.lastRowStored = false;
            Fail(row, documentId, result, DropUnindexed(folder, written));
            return Row::Next;
        }
        Scan(folder, row).Stored(written, documentId);
        m_unsyncedIndexes.insert(folder);
        NoteStoredRow(row, title, result);
    } catch (const std::exception& error) {
        Fail(row, documentId, result, QStringLiteral("exception: ") + QString::fromLocal8Bit(error.what()));
        return Row::Next;
    } catch (...) {
        Fail(row, documentId, result, QStringLiteral("exception of an unknown kind"));
        return Row::Next;
    }
    return Stored(row, key, documentId, folder, written, result);
}

DownloadRun::Row DownloadRun::Stored(int row, int key, const QString& documentId, const QString& folder,
                                     const QString& written, Result& result) {
    ++result.stored;
    result.storedKeys.append(key);
    m_data.m_mapUnidFailure.erase(documentId);
    if (!Pumped())
        return Row::Stop;
    if (!m_view.DeleteAfterDownload() || !m_page.m_arrUnfaithful.isEmpty())
        return Row::Next;
    // The server copy goes only once the message and its record are durable and still in place.
    QString misplaced;
    if (!StoredMessageInPlace(m_data.m_strRootPath, folder, written, &misplaced, WaitingRow(row, 100)))
        LogLine(m_log, QStringLiteral("row %1 kept on the server: ").arg(row) + misplaced);
    else if (SyncIndex(folder) && m_view.DeleteDocumentOnServer(documentId))
        m_data.m_bDeletedOnServer = true;
    else
        LogLine(m_log, QStringLiteral("row %1: the server copy stays").arg(row));
    return Row::Next;
}

StoreLock::WaitHook DownloadRun::WaitingRow(int row, int percent) {
    return [this, row, percent](const QString& busy) {
        if (busy.isEmpty())
            return true; // the wait is over; the row's next step shows its own progress
        m_view.SetProgressText(busy, percent, row);
        return Pumped();
    };
}

StoreFolderScan& DownloadRun::Scan(const QString& folder, int row) {
    auto scan = m_scans.find(folder);
    if (scan != m_scans.end() && scan->second.Listed())
        return scan->second;
    // A folder that could not be listed is tried again by the next row.
    StoreFolderScan made;
    try {
        // Giving messages their missing records changes the store like storing does.
        const StoreLocks storeLock({m_data.m_strRootPath}, {folder}, StoreLock::DefaultWait(),
                                   WaitingRow(row, 0));
        if (storeLock.locked()) {
            made = StoreFolderScan(folder, m_folderMode ? StoreFolderScan::DocumentIds::Read
                                                        : StoreFolderScan::DocumentIds::Skip);
            m_scanFailure = made.Failure();
        } else {
            m_scanFailure = storeLock.refusal();
        }
    } catch (const std::exception& error) {
        m_scanFailure = QString::fromLocal8Bit(error.what());
    }
    // Without the listing the run still stores: the writer then searches from the plain name.
    if (!made.Listed())
        LogLine(m_log, QStringLiteral("the folder %1 could not be listed: %2").arg(folder, m_scanFailure));
    for (const QString& line : made.Report())
        LogLine(m_log, line);
    return m_scans.insert_or_assign(folder, std::move(made)).first->second;
}

bool DownloadRun::SyncIndex(const QString& folder) {
    if (!m_unsyncedIndexes.contains(folder))
        return true;
    if (const int error = IdxFile::SyncSideFile(folder); error != 0) {
        LogLine(m_log, QStringLiteral("the index of %1 could not be synced: %2")
                           .arg(folder, QString::fromStdString(std::generic_category().message(error))));
        return false;
    }
    m_unsyncedIndexes.remove(folder);
    return true;
}
