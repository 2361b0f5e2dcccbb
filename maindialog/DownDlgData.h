#pragma once

#include <QString>
#include <QStringList>

#include <map>

// The state of the main dialog that needs no widget: the launch values, the
// document maps, the storage paths and the flags of a download run. CDownDlg
// inherits it, so the application shell sets the launch members by name, and
// the plain classes of the dialog (document list, download run) work on it
// without a window.
struct DownDlgData {
    // The launch values SetLaunchParams takes, in its argument order.
    struct LaunchValues {
        int deleteMode = -1;   // DMODE
        QString userName;      // UN
        QString host;          // HOST
        QString url;           // URL
        QString titlePath;     // TITLE
        QString unid;          // UNID (not used by the dialog)
        QString separator;     // the separator of SF and of joined ids ("|")
        QString defaultFolder; // DF
        QString rootPath;      // DR
        QString subFolders;    // SF
        QString roamingName;   // RN
        QString windowTitle;   // WT
        QString titleImage;    // IMG
        QString charset;       // CS
        QString language;      // LANG
        int rtag = 0;          // RTAG
        bool debug = false;    // DEBUG
        bool remakeFolders = false;
        bool allowResetDefault = true;
        bool removeMetaCharset = true; // RMMETA
        bool useNewPath = true;        // NEWPATH
        bool encodeHeader = true;      // ENCHD
        int timeout = 0;               // TIMEOUT (not used by the dialog)
        bool downloadMessages = false; // TOMSG
    };

    // Title of a search-list row whose document could not be found.
    static const QString kSearchErrorMarker;

    // ---- launch values ----
    QString m_strServerUrl; // HOST without its final "/"
    QString m_strDbPath;    // URL with "/" at both ends
    QString m_strTitlePath; // TITLE
    QString m_strUserName;  // the user folder name
    QString m_strLaunchRootPath;
    QString m_strRootName;
    QString m_strFolderName;
    QString m_strDefaultFolderName;
    QStringList m_arrSubFolders;
    QString m_pszSeparator;
    QString m_strWindowTitle;
    QString m_strTitleImageUrl;
    QString m_strCharset;
    QString m_strLanguage;
    int m_nRTag = 0;
    bool m_bDebug = false;
    bool m_bRemakeFolders = true;
    bool m_bAllowResetDefault = false;
    bool m_bEncodeHeader = false;
    bool m_bRemoveMetaCharset = false;
    bool m_bUseNewPath = false;
    bool m_bDownloadMessages = false;
    int m_nDocCount = 0;
    QString m_strAuthCookie; // "name=value"
    QString m_strSearchErrorTitle;
    QString m_strAddMessage;
    QString m_strType; // "F": folder mode
    QString m_strNotifyUrl;
    QString m_strEmpNo;
    QString m_strCheckHost;
    QString m_strPreselectFolder;  // PF (folder mode)
    QString m_strPreselectFolderF; // PF2
    QString m_strFolderKey;
    QString m_strFolderListUrl;
    QString m_strFolderViewUrl;
    qint64 m_nTotalSize = 0; // search lists: bytes of the listed documents
    QString m_strDatePattern;
    bool m_bShowChangeFolder = false;
    int m_nDownloadTimeout = 0;

    // ---- document maps ----
    std::map<int, QString> m_mapIndexUnid;      // list key (row item data) -> document id
    std::map<QString, QString> m_mapUnidTitle;  // document id -> title
    std::map<QString, QString> m_mapUnidFolder; // document id -> server folder name (folder mode)
    // Why the last run could not store a document (document id -> reason),
    // shown with its row until it is stored.
    std::map<QString, QString> m_mapUnidFailure;
    // Folder mode: server folder name -> its path relative to the base folder of a run.
    std::map<QString, QString> m_mapFolderPath;

    // ---- storage paths ----
    QString m_strRootPath;
    QString m_strDefaultFolderPath;
    QString m_strSelectedDftFolderPath;
    QString m_strSelectedFolderPath;
    QString m_strSelectedParentPath;
    int m_bFolderChosen = 0;

    // ---- folder clipboard (Ctrl+C / Ctrl+X of the folder tree) ----
    QString m_strFolderClipboard;
    int m_bClipboardCut = 0;

    // ---- run state ----
    bool m_bDownloading = false;
    bool m_bKeepRunning = true;
    bool m_bDeletedOnServer = false;

    // Stores the launch values (everything SetLaunchParams does before the
    // storage is prepared): the user folder name, the addresses, the flags and
    // the sub-folder names. DF, HOST, URL, CS and LANG pass through the ANSI code
    // page and back, as the groupware page's values always have.
    void StoreLaunchValues(const LaunchValues& values);
    // Empties the launch and storage texts and clears the flags of a run; the
    // document maps and m_bKeepRunning are left alone.
    void ResetState();

    // The title a row shows for a document id: the search-error marker becomes
    // m_strSearchErrorTitle when that is set.
    QString DisplayTitle(const QString& title) const;
};
