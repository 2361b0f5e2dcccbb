#pragma once
// The download run's view without a window: scripted list rows, the real index
// side file, and a record of the documents deleted on the server. A row with an
// empty title throws when it is read.

#include "DownloadRun.h"
#include "HtmlPage.h"
#include "IdxFile.h"

#include <QDir>
#include <QString>

#include <functional>
#include <stdexcept>
#include <vector>

class ScriptedRows : public DownloadRunView {
public:
    struct Row {
        int key;
        QString title;
        bool ticked = true;
        QString label{};
        QString reason{};
        QString note{};
        QString noteDetails{};
        QString progress{}; // the last progress text
    };
    std::vector<Row> rows;
    std::vector<QString> deleted;
    bool indexFails = false;
    bool deleteAfterDownload = true;
    std::function<void(const QString&)> onDelete; // called before a delete is recorded
    // Runs at each pump of the run: what other programs do to the store meanwhile.
    std::function<void()> meanwhile;

    void PumpMessages() override {
        if (meanwhile)
            meanwhile();
    }

    int RowCount() const override { return static_cast<int>(rows.size()); }
    bool IsRowChecked(int row) const override { return rows.at(row).ticked; }
    int RowKey(int row) const override { return rows.at(row).key; }
    QString RowTitle(int row) const override {
        if (rows.at(row).title.isEmpty())
            throw std::runtime_error("the row cannot be read");
        return rows.at(row).title;
    }
    void SetRowTitle(int row, const QString& title) override { rows.at(row).title = title; }
    void SetRowOutcome(int row, const QString& label, const QString& reason) override {
        rows.at(row).label = label;
        rows.at(row).reason = reason;
    }
    void SetProgressText(const QString& text, int, int row) override { rows.at(row).progress = text; }
    void SetProgress(qint64, int, int) override {}
    void SetRowNote(int row, const QString& note, const QString& details) override {
        rows.at(row).note = note;
        rows.at(row).noteDetails = details;
    }
    void EnsureRowVisible(int) override {}
    bool DeleteAfterDownload() const override { return deleteAfterDownload; }
    bool CheckFreeSpace() override { return true; }
    bool MakeDirectoryTree(const QString& path) override { return QDir().mkpath(path); }
    bool AppendIndexLine(const QString& folder, const QString& fileName, const CHtmlPage& page,
                         qint64 size) override {
        if (indexFails)
            return false;
        // As the dialog appends: not synced here, the run syncs before a server delete.
        const QString line = IdxFile::MakeIdxLine(fileName, IdxFile::MakeRecipientSummary(page.m_strFrom, 0),
                                                  IdxFile::MakeRecipientSummary(page.m_strTo, 0),
                                                  page.m_strAttachFlag, page.m_strDate, size);
        return IdxFile::MakeIdxFile(folder, line, false);
    }
    bool DeleteDocumentOnServer(const QString& documentId) override {
        if (onDelete)
            onDelete(documentId);
        deleted.push_back(documentId);
        return true;
    }
    void NotifyViewRefresh() override {}
    void ShowReceivedColumn() override {}
};
