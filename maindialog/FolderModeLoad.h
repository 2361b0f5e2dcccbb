#pragma once

#include "MailDirectoryBuilder.h"

struct DownDlgData;

#include <QString>

#include <functional>
#include <memory>

// Folder mode (launch type "F"): the dialog gets no document ids at start-up
// but reads one groupware mail folder and all its sub-folders itself, once,
// shortly after its window opened. This holds the reader of the last load and
// turns every mail it delivers into an entry of the dialog's document maps.
//
// Everything runs on the UI thread; the reader runs its requests as tasks and
// calls back here between them.
class FolderModeLoad {
public:
    // The timer that starts the load, and its delay after the window opened.
    static constexpr int kTimerId = 1394;
    static constexpr int kTimerDelayMs = 1000;

    struct Source {
        QString folderListUrl; // HOST + FURL
        QString folderViewUrl; // HOST + VURL: the view address with one "%s" for the folder name
        QString folderKey;     // the name of the folder to read
        QString authCookie;    // "name=value"
    };
    using PerMail = std::function<void(const MailMetaData& mail)>;

    FolderModeLoad();
    ~FolderModeLoad();
    FolderModeLoad(const FolderModeLoad&) = delete;
    FolderModeLoad& operator=(const FolderModeLoad&) = delete;

    // Exactly "F" (a lower-case "f" is not folder mode).
    static bool IsFolderMode(const QString& type);
    // "Loading <requested> of <total>".
    static QString ProgressText(int total, int requested);

    // Drops the reader of an earlier load, then reads the folder list and the
    // named folder with its sub-folders, handing every mail to perMail in the
    // order of delivery. Returns when every folder is read or Cancel was called.
    // A call made from inside a load's callbacks does nothing: the reader under
    // way must not be dropped.
    void Load(const Source& source, const MailDirectoryBuilder::Progress& progress, PerMail perMail);
    // Stops the load under way (or keeps a later page of this reader from being
    // asked for); nothing when no load ran yet.
    void Cancel();
    bool HasReader() const { return m_builder != nullptr; }

    // Lists one delivered mail: a new key after the largest in use maps to its
    // id, the id to its subject and to the server folder that holds it. A mail
    // delivered twice gets two keys and keeps one title. Returns the key.
    static int AddMail(const MailMetaData& mail, DownDlgData& data);

private:
    std::unique_ptr<MailDirectoryBuilder> m_builder;
    bool m_loading = false;
};
