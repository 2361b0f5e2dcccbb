#pragma once

#include "MailDirectoryBuilder.h"

struct DownDlgData;

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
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

    // Where each server folder's mails are stored below the base folder of a
    // download run: server folder name -> its local path, the server path's
    // levels joined by "\" (no separator at either end). A folder whose server
    // path cannot be used is left out, so its mails go to the base folder;
    // `refused` says which, one log line each.
    struct FolderPaths {
        std::map<QString, QString> paths;
        QStringList refused;
    };
    using OnFolders = std::function<void(const FolderPaths& folders)>;

    FolderModeLoad();
    ~FolderModeLoad();
    FolderModeLoad(const FolderModeLoad&) = delete;
    FolderModeLoad& operator=(const FolderModeLoad&) = delete;

    // Exactly "F" (a lower-case "f" is not folder mode).
    static bool IsFolderMode(const QString& type);
    // "Loading <requested> of <total>".
    static QString ProgressText(int total, int requested);

    // Drops the reader of an earlier load, then reads the folder list (handing
    // the local paths of its folders to onFolders) and the named folder with
    // its sub-folders, handing every mail to perMail in the order of delivery.
    // Returns when every folder is read or Cancel was called. A call made from
    // inside a load's callbacks does nothing: the reader under way must not be
    // dropped.
    void Load(const Source& source, const MailDirectoryBuilder::Progress& progress, PerMail perMail,
              const OnFolders& onFolders = {});
    // Stops the load under way (or keeps a later page of this reader from being
    // asked for); nothing when no load ran yet.
    void Cancel();
    // Waits for the requests the reader still has under way (a cancelled load
    // leaves those of the folders it read ahead) and drops the reader; nothing
    // while a load runs.
    void Finish();
    bool HasReader() const { return m_builder != nullptr; }

    // Lists one delivered mail: a new key after the largest in use maps to its
    // id, the id to its subject and to the server folder that holds it. A mail
    // delivered twice gets two keys and keeps one title. Returns the key.
    static int AddMail(const MailMetaData& mail, DownDlgData& data);

    // The local paths of the folders the reader found in the folder list.
    static FolderPaths MirrorPaths(const MailDirectoryBuilder& builder);
    // A server path ("Inbox\Project") as a local path below the base folder,
    // or an empty text when one of its levels is not a safe folder name
    // (empty, ".", "..", or holding "/", "\" or NUL): the server's texts must
    // never lead out of the base folder.
    static QString LocalFolderPath(const QString& serverPath);
    // The base folder of a folder-mode run: when the selected folder already
    // is the mirror of a server folder (it ends with that folder's local path,
    // whole levels and exact case; the longest such path), the folder above
    // that mirror, so that the mails are not stored one mirror deeper;
    // otherwise the selected folder. Which folder is read does not matter.
    static QString RunBaseFolder(const QString& selectedFolder, const DownDlgData& data);

private:
    std::unique_ptr<MailDirectoryBuilder> m_builder;
    bool m_loading = false;
};
